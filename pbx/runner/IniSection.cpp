#include "pbx/runner/IniSection.hpp"

namespace VantPBX {

IniSection& IniSection::child(const std::string& name)
{
    auto& slot = mChildren[name];
    if (!slot) {
        slot = std::make_unique<IniSection>();
        slot->mName = name;
        slot->mDepth = kUndefinedDepth;
    }
    return *slot;
}

const IniSection* IniSection::findChild(const std::string& name) const
{
    const auto it = mChildren.find(name);
    return it == mChildren.end() ? nullptr : it->second.get();
}

std::string& IniSection::value(const std::string& key) { return mKeys[key]; }

const std::string* IniSection::findValue(const std::string& key) const
{
    const auto it = mKeys.find(key);
    return it == mKeys.end() ? nullptr : &it->second;
}

bool IniSection::addKey(const std::string& key, const std::string& value)
{
    if (!mKeys.emplace(key, value).second)
        return false;
    mKeyOrder.push_back(key);
    return true;
}

bool IniSection::define(int depth, IniSection& parent)
{
    if (mDepth != kUndefinedDepth)
        return false;
    mDepth = depth;
    mParent = &parent;
    parent.mChildOrder.push_back(this);
    return true;
}

} // namespace VantPBX
