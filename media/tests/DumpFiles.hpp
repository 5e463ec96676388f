#pragma once
// The audio dumps a peer writes into a folder (baresip's module sndfile: "dump-...-enc.wav"
// for what it sent, "dump-...-dec.wav" for what it decoded).
#include <dirent.h>

#include <string>

namespace Vantrel::media::testing {

/// The last dump in `dir` whose name ends with `suffix`, or empty.
inline std::string findDump(const std::string& dir, const std::string& suffix)
{
    DIR* folder = ::opendir(dir.c_str());
    std::string found;
    while (dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr) {
        const std::string name = entry->d_name;
        if (name.rfind("dump-", 0) == 0 && name.size() > suffix.size()
            && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found = dir + "/" + name;
    }
    if (folder != nullptr)
        ::closedir(folder);
    return found;
}

}  // namespace Vantrel::media::testing
