#include "pbx/runner/IniReader.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace VantPBX {
namespace {

constexpr const char* kBlanks = " \t\r\n";

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

} // namespace

void IniReader::read()
{
    IniSection* current = &mRoot;
    std::string line;
    while (std::getline(mIn, line)) {
        ++mLineNumber;
        // Only the very first character marks a comment; an indented "#" is a key line.
        if (!line.empty() && (line[0] == '#' || line[0] == ';'))
            continue;
        const std::string text = trimmed(line);
        if (text.empty())
            continue;
        if (text[0] == '[')
            current = &openSection(*current, text);
        else
            addKey(*current, text);
    }
}

void IniReader::fail(const char* reason) const
{
    char message[160];
    std::snprintf(message, sizeof message, "%s on line #%ld", reason, mLineNumber);
    throw std::runtime_error(message);
}

IniSection& IniReader::openSection(IniSection& current, const std::string& line)
{
    const auto depth = static_cast<int>(line.find_first_not_of('['));
    if (depth == static_cast<int>(std::string::npos) || 2 * static_cast<std::size_t>(depth) > line.size())
        fail("section with wrong depth");
    if (depth > current.depth() + 1)
        fail("section with wrong depth");
    IniSection* parent = &current;
    while (parent->depth() > depth - 1)
        parent = parent->parent();
    // The closing characters are dropped by count, whatever they are.
    const std::string name = line.substr(depth, line.size() - 2 * depth);
    IniSection& section = parent->child(name);
    if (!section.define(depth, *parent))
        fail("duplicate section name on the same level");
    return section;
}

void IniReader::addKey(IniSection& current, const std::string& line)
{
    const auto equals = line.find('=');
    if (equals == std::string::npos)
        fail("no '=' found");
    std::string value = trimmed(line.substr(equals + 1));
    if (const auto hash = value.find('#'); hash != std::string::npos)
        value.erase(hash);
    else if (const auto semicolon = value.find(';'); semicolon != std::string::npos)
        value.erase(semicolon);
    if (!current.addKey(trimmed(line.substr(0, equals)), value))
        fail("duplicated key found");
}

bool readIniFile(const std::string& path, IniSection& root, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    try {
        IniReader(in, root).read();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

} // namespace VantPBX
