#pragma once

#include "pbx/runner/IniSection.hpp"

#include <istream>
#include <string>

namespace VantPBX {

/// Reads an INI document from a stream into a root section. Grammar: a line whose very
/// first character is "#" or ";" is a comment; "[name]" opens a section of depth 1,
/// "[[name]]" one of depth 2 below the last depth-1 section, and so on; any other non-blank
/// line is "key = value", the value cut before its first "#" (else its first ";").
/// Used once on the starting thread, on a stream and document of its own.
class IniReader {
public:
    IniReader(std::istream& in, IniSection& root) : mIn(in), mRoot(root) {}

    /// Reads to the end of the stream (a stream that fails ends the reading quietly).
    /// Throws std::runtime_error "<reason> on line #<n>" at the first malformed line.
    void read();

private:
    [[noreturn]] void fail(const char* reason) const;
    IniSection& openSection(IniSection& current, const std::string& line);
    void addKey(IniSection& current, const std::string& line);

    std::istream& mIn;
    IniSection& mRoot;
    long mLineNumber = 0;
};

/// Reads the file at path into root without throwing: false with the reader's message in
/// error (or "cannot open <path>") when it cannot be read.
[[nodiscard]] bool readIniFile(const std::string& path, IniSection& root, std::string& error);

} // namespace VantPBX
