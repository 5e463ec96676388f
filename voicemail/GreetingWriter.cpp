#include "voicemail/GreetingWriter.hpp"

#include "common/util/Guid.hpp"

#include <cstdio>
#include <filesystem>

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
    return GreetingResult::Ok;
}

GreetingResult GreetingWriter::commit()
{
    if (mFile == nullptr) {
        return GreetingResult::Failed;
    }
    const bool written = std::fflush(mFile) == 0 && std::ferror(mFile) == 0;
    const bool closed = std::fclose(mFile) == 0;
    mFile = nullptr;
    if (!written || !closed || std::rename(mTemporary.c_str(), mTarget.c_str()) != 0) {
        std::remove(mTemporary.c_str());
        mTemporary.clear();
        return GreetingResult::Failed;
    }
    mTemporary.clear();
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
