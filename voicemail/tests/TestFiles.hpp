#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace Vantrel::voicemail::test {

/// The whole content of a file; empty when it cannot be read.
inline std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Writes a file, making its folders first.
inline void writeFile(const std::filesystem::path& file, const std::string& content)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

} // namespace Vantrel::voicemail::test
