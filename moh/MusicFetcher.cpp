#include "moh/MusicFetcher.hpp"

#include "common/http/HttpClient.hpp"
#include "common/log/Logger.hpp"
#include "media/codec/Resampler.hpp"
#include "media/file/WavFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <vector>

namespace Vantrel::moh {

namespace {

constexpr int kHoldRate = 8000;
constexpr std::size_t kBlock = 1024;

/// A new file beside `target` for work in progress, made under a name no file had (any
/// name may be a tenant's listed music, so none is taken by rule); empty when it cannot
/// be made. Readable as the music it becomes once renamed.
std::string workingFileBeside(const std::string& target, const char* suffix)
{
    std::string name = target + ".XXXXXX" + suffix;
    const int fd = ::mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    if (fd < 0)
        return {};
    (void)::fchmod(fd, 0644);
    ::close(fd);
    return name;
}

} // namespace

bool makePathDirectories(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) {
        return true;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

ConvertResult convertToHoldMusic(const std::string& source, const std::string& target)
{
    media::WavReader reader;
    if (reader.open(source) != media::WavResult::Ok || reader.sampleRate() <= 0) {
        return ConvertResult::NotAudio;
    }
    const std::string part = workingFileBeside(target, ".part");
    media::WavWriter writer;
    if (part.empty()) {
        return ConvertResult::WriteFailed;
    }
    if (writer.open(part, kHoldRate, 1) != media::WavResult::Ok) {
        std::error_code error;
        std::filesystem::remove(part, error);
        return ConvertResult::WriteFailed;
    }
    // The reader hands out mono samples at the file's rate, whatever its channels and
    // sample format; only the rate is left to change. The resampler gives each block its
    // whole-number share of the output and drops the source samples that would make the
    // rest: blocks of whole periods of the two rates (441 samples at 44.1 kHz give 80) run
    // on without a jump, where 1024 would click at every block.
    const auto rate = static_cast<std::size_t>(reader.sampleRate());
    const std::size_t period = rate / std::gcd(rate, static_cast<std::size_t>(kHoldRate));
    const std::size_t block = period * std::max<std::size_t>(1, kBlock / period);
    media::Resampler resampler;
    std::vector<std::int16_t> in(block);
    std::vector<std::int16_t> out(block * kHoldRate / rate + 1);
    bool ok = true;
    std::size_t written = 0;
    for (std::size_t count = reader.read(in.data(), in.size()); count > 0 && ok;
         count = reader.read(in.data(), in.size())) {
        if (reader.sampleRate() == kHoldRate) {
            ok = writer.write(in.data(), count) == media::WavResult::Ok;
            written += count;
            continue;
        }
        const int made = resampler.process(in.data(), count, reader.sampleRate(), out.data(), out.size(), kHoldRate);
        ok = made >= 0 && writer.write(out.data(), static_cast<std::size_t>(made)) == media::WavResult::Ok;
        written += made > 0 ? static_cast<std::size_t>(made) : 0;
    }
    ok = writer.close() == media::WavResult::Ok && ok;
    std::error_code error;
    if (!ok || written == 0) {
        // A source without one whole sample (a data chunk cut short, a blip too brief for
        // 8000 Hz) would become a file the player refuses: the call would hear silence
        // instead of the default music.
        std::filesystem::remove(part, error);
        return ok ? ConvertResult::NotAudio : ConvertResult::WriteFailed;
    }
    std::filesystem::rename(part, target, error);
    if (error) {
        std::filesystem::remove(part, error);
        return ConvertResult::WriteFailed;
    }
    return ConvertResult::Ok;
}

bool fetchMusicFile(const std::string& url, const std::string& target, const std::atomic<bool>* abandon)
{
    const std::string download = workingFileBeside(target, ".read");
    if (download.empty()) {
        VT_LOG_WARN << "Music file not fetched from " << url << ": no working file beside " << target;
        return false;
    }
    HttpTransferOptions options;
    options.abandon = abandon;
    const int fetched = httpDownloadToFile(url, download, "", "", {}, options);
    std::error_code error;
    if (fetched != 0 || !std::filesystem::exists(download, error)) {
        VT_LOG_WARN << "Music file not fetched from " << url << " (" << fetched << "); " << target
                    << " is left as it was";
        std::filesystem::remove(download, error);
        return false;
    }
    const ConvertResult converted = convertToHoldMusic(download, target);
    std::filesystem::remove(download, error);
    if (converted != ConvertResult::Ok) {
        VT_LOG_WARN << "Music file from " << url << " is not usable audio (" << static_cast<int>(converted) << "); "
                    << target << " is left as it was";
        return false;
    }
    VT_LOG_INFO << "Music file " << target << " fetched from " << url;
    return true;
}

} // namespace Vantrel::moh
