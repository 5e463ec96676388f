#include "voicemail/GreetingWriter.hpp"

#include "common/log/Logger.hpp"
#include "common/util/FileUtil.hpp"
#include "common/util/Guid.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace Vantrel::voicemail {

GreetingWriter::~GreetingWriter()
{
    abandon();
}

GreetingResult GreetingWriter::open(const std::string& target)
{
    abandon();
    const std::filesystem::path path(target);
    // A dot name keeps the part out of a plain listing of the greetings.
    mTemporary = (path.parent_path() / ("." + path.filename().string() + "." + newGuidString() + ".part")).string();
    mFile = std::fopen(mTemporary.c_str(), "wbx");
    if (mFile == nullptr) {
        mTemporary.clear();
        return GreetingResult::Failed;
    }
    mTarget = target;
    mWritten = 0;
    return GreetingResult::Ok;
}

GreetingResult GreetingWriter::append(const char* data, std::size_t size)
{
    if (mFile == nullptr) {
        return GreetingResult::Failed;
    }
    if (size != 0 && std::fwrite(data, 1, size, mFile) != size) {
        abandon();
        return GreetingResult::Failed;
    }
    mWritten += size;
    return GreetingResult::Ok;
}

GreetingResult GreetingWriter::commit()
{
    if (mFile == nullptr) {
        return GreetingResult::Failed;
    }
    // The bytes must be on disk before the name is: a rename that outlives a crash while
    // the data does not would leave an empty or partial greeting under the final name.
    const bool written = mWritten != 0 && std::fflush(mFile) == 0 && std::ferror(mFile) == 0 &&
                         ::fsync(::fileno(mFile)) == 0;
    const bool closed = std::fclose(mFile) == 0;
    mFile = nullptr;
    if (!written || !closed || std::rename(mTemporary.c_str(), mTarget.c_str()) != 0) {
        std::remove(mTemporary.c_str());
        mTemporary.clear();
        return GreetingResult::Failed;
    }
    mTemporary.clear();
    // The new greeting is in place whatever happens now; only the rename's durability is
    // in doubt, and a crash would then bring back the old greeting, whole.
    const std::filesystem::path folder = std::filesystem::path(mTarget).parent_path();
    if (std::error_code error; !syncDirectory(folder.empty() ? "." : folder.string(), &error)) {
        VT_LOG_WARN << "Greeting " << mTarget << " in place, but its folder was not flushed: " << error.message()
                    << ".";
    }
    return GreetingResult::Ok;
}

void GreetingWriter::abandon()
{
    if (mFile != nullptr) {
        std::fclose(mFile);
        mFile = nullptr;
    }
    if (!mTemporary.empty()) {
        std::remove(mTemporary.c_str());
        mTemporary.clear();
    }
}

} // namespace Vantrel::voicemail
