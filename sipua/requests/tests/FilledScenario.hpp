#pragma once
// A SIPp scenario file with a placeholder filled in, for tests that vary one value.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace Vantrel {

/// A copy of the scenario with the placeholder filled in, removed when dropped.
class FilledScenario {
public:
    FilledScenario(const std::string& file, const std::string& placeholder, const std::string& value)
        : mPath((std::filesystem::temp_directory_path() /
                 ("vt_requests_" + std::to_string(::getpid()) + "_" + value + "_" +
                  std::filesystem::path(file).filename().string()))
                    .string())
    {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        std::string xml = text.str();
        for (auto at = xml.find(placeholder); at != std::string::npos; at = xml.find(placeholder, at))
            xml.replace(at, placeholder.size(), value);
        std::ofstream(mPath) << xml;
    }
    ~FilledScenario() { std::filesystem::remove(mPath); }
    FilledScenario(const FilledScenario&) = delete;
    FilledScenario& operator=(const FilledScenario&) = delete;
    [[nodiscard]] const std::string& path() const noexcept { return mPath; }

private:
    std::string mPath;
};

}  // namespace Vantrel
