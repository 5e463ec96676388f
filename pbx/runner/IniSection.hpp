#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VantPBX {

/// One section of an INI document: its keys and its child sections, both by name (byte
/// order, so case matters) and in the order they first appeared. The root of a document is
/// a section of depth 0 without a name. A plain tree owned by its root; one thread at a time.
class IniSection {
public:
    static constexpr int kUndefinedDepth = -1;

    IniSection() = default;
    IniSection(const IniSection&) = delete;
    IniSection& operator=(const IniSection&) = delete;

    [[nodiscard]] const std::string& name() const { return mName; }
    [[nodiscard]] int depth() const { return mDepth; }
    [[nodiscard]] IniSection* parent() const { return mParent; }

    /// The child of that name; a missing one is added, empty and without depth.
    IniSection& child(const std::string& name);
    /// The child of that name, or null.
    [[nodiscard]] const IniSection* findChild(const std::string& name) const;
    [[nodiscard]] const std::vector<IniSection*>& childOrder() const { return mChildOrder; }

    /// The value of a key; a missing key is added with the empty text, which it yields.
    std::string& value(const std::string& key);
    /// The value of a key, or null.
    [[nodiscard]] const std::string* findValue(const std::string& key) const;
    [[nodiscard]] const std::vector<std::string>& keyOrder() const { return mKeyOrder; }

    /// Adds a key read from the file; false when the section has it already.
    bool addKey(const std::string& key, const std::string& value);
    /// Gives a looked-up child its place in the tree, once: false when it had a depth.
    bool define(int depth, IniSection& parent);

    /// The value of key in section (a child of this one); both are added when missing,
    /// so a missing one reads as the empty text.
    std::string& lookup(const std::string& section, const std::string& key) { return child(section).value(key); }

private:
    std::string mName;
    int mDepth = 0;
    IniSection* mParent = nullptr;
    std::map<std::string, std::unique_ptr<IniSection>> mChildren;
    std::vector<IniSection*> mChildOrder;
    std::map<std::string, std::string> mKeys;
    std::vector<std::string> mKeyOrder;
};

} // namespace VantPBX
