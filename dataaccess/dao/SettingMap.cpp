#include "dataaccess/dao/SettingMap.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <type_traits>

namespace Vantrel {
namespace {

template <class T>
bool extract(const std::map<std::string, std::string>& entries, const std::string& name, T& out,
             bool* converted = nullptr)
{
    const auto it = entries.find(name);
    if (it == entries.end())
        return false;
    std::stringstream stream;
    stream << it->second;
    T value{};
    stream >> value;
    // A failed extraction would leave zero or the type's limit: keep the old value instead.
    bool ok = !stream.fail();
    if constexpr (std::is_unsigned_v<T>) {
        // Extraction takes "-1" into an unsigned target as its largest value; a negative
        // text is no number of that type.
        const auto first = it->second.find_first_not_of(" \t\n\v\f\r");
        ok = ok && (first == std::string::npos || it->second[first] != '-');
    }
    if (ok)
        out = std::move(value);
    if (converted != nullptr)
        *converted = ok;
    return true;
}

} // namespace

bool SettingMap::getBool(const std::string& name, bool& out) const
{
    const auto it = mEntries.find(name);
    if (it == mEntries.end())
        return false;
    out = it->second == "TRUE";
    return true;
}

bool SettingMap::getNumber(const std::string& name, std::uint32_t& out, bool* converted) const
{
    return extract(mEntries, name, out, converted);
}
bool SettingMap::getNumber(const std::string& name, std::int32_t& out, bool* converted) const
{
    return extract(mEntries, name, out, converted);
}
bool SettingMap::getNumber(const std::string& name, std::uint16_t& out, bool* converted) const
{
    return extract(mEntries, name, out, converted);
}

bool SettingMap::getNumber(const std::string& name, std::string& out) const
{
    if (mEntries.find(name) == mEntries.end())
        return false;
    // An empty value extracts nothing; the target then is the empty text, not its old value.
    out.clear();
    return extract(mEntries, name, out);
}

void SettingMap::put(const std::string& name, bool value) { mEntries.emplace(name, value ? "TRUE" : "FALSE"); }
void SettingMap::put(const std::string& name, const std::string& value) { mEntries.emplace(name, value); }
void SettingMap::put(const std::string& name, std::uint32_t value) { mEntries.emplace(name, std::to_string(value)); }
void SettingMap::put(const std::string& name, std::int32_t value) { mEntries.emplace(name, std::to_string(value)); }
void SettingMap::put(const std::string& name, std::uint16_t value) { mEntries.emplace(name, std::to_string(value)); }

void splitBySemicolon(const std::string& text, std::vector<std::string>& out)
{
    std::string::size_type start = 0;
    for (auto end = text.find(';'); end != std::string::npos; end = text.find(';', start)) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    out.push_back(text.substr(start));
}

std::string joinBySemicolon(const std::vector<std::string>& parts)
{
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0)
            joined += ';';
        joined += parts[i];
    }
    return joined;
}

MemberChange diffMembers(std::vector<std::string> current, std::vector<std::string> wanted)
{
    std::stable_sort(current.begin(), current.end());
    std::stable_sort(wanted.begin(), wanted.end());
    MemberChange change;
    std::set_difference(wanted.begin(), wanted.end(), current.begin(), current.end(),
                        std::back_inserter(change.toAdd));
    std::set_difference(current.begin(), current.end(), wanted.begin(), wanted.end(),
                        std::back_inserter(change.toRemove));
    return change;
}

} // namespace Vantrel
