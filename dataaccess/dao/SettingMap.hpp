#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vantrel {

/// The rows of table `setting` as name and text. Flags are stored as "TRUE" and "FALSE".
/// A plain value owned by its caller.
class SettingMap {
public:
    SettingMap() = default;
    explicit SettingMap(std::map<std::string, std::string> entries) : mEntries(std::move(entries)) {}

    /// Whether the name exists; when it does, the flag is true exactly for the stored text
    /// "TRUE" (a missing name leaves it as it was).
    bool getBool(const std::string& name, bool& out) const;
    /// Whether the name exists; when it does, the stored text is read into the target with
    /// stream extraction (a text target takes the first blank-delimited word). A numeric
    /// target keeps its value when the text is no number of its type; `converted` then
    /// reads false.
    bool getNumber(const std::string& name, std::uint32_t& out, bool* converted = nullptr) const;
    bool getNumber(const std::string& name, std::int32_t& out, bool* converted = nullptr) const;
    bool getNumber(const std::string& name, std::uint16_t& out, bool* converted = nullptr) const;
    bool getNumber(const std::string& name, std::string& out) const;

    /// Inserts one entry; an entry already present under the name is kept.
    void put(const std::string& name, bool value);
    void put(const std::string& name, const std::string& value);
    void put(const std::string& name, const char* value) { put(name, std::string(value)); }
    void put(const std::string& name, std::uint32_t value);
    void put(const std::string& name, std::int32_t value);
    void put(const std::string& name, std::uint16_t value);

    [[nodiscard]] const std::map<std::string, std::string>& entries() const { return mEntries; }

private:
    std::map<std::string, std::string> mEntries;
};

/// Appends the parts between semicolons, empty parts included, and always the part after the
/// last one: "a;b" gives "a", "b"; "a;" gives "a", ""; "" gives "".
void splitBySemicolon(const std::string& text, std::vector<std::string>& out);

/// Joins with ";" between the parts (none after the last); empty for no parts.
[[nodiscard]] std::string joinBySemicolon(const std::vector<std::string>& parts);

/// The change that takes a member list from `current` to `wanted`: both are sorted by byte
/// comparison, and each side keeps what the other lacks, one match per occurrence.
struct MemberChange {
    std::vector<std::string> toAdd;
    std::vector<std::string> toRemove;
};
[[nodiscard]] MemberChange diffMembers(std::vector<std::string> current, std::vector<std::string> wanted);

} // namespace Vantrel
