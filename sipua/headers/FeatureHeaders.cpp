#include "sipua/headers/FeatureHeaders.hpp"

#include "sip/util/Text.hpp"

namespace Vantrel {

std::string_view toString(HeaderResult result) noexcept
{
    switch (result) {
    case HeaderResult::Ok: return "Ok";
    case HeaderResult::BadValue: return "BadValue";
    case HeaderResult::BadName: return "BadName";
    }
    return "Unknown";
}

HeaderResult FeatureHeaders::check(std::string_view name, std::string_view value)
{
    if (name.empty() || !sip::isToken(name))
        return HeaderResult::BadName;
    if (value.empty() || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return HeaderResult::BadValue;
    return HeaderResult::Ok;
}

HeaderResult FeatureHeaders::addHeader(int key, std::string_view name, std::string_view value)
{
    const HeaderResult result = check(name, value);
    if (result != HeaderResult::Ok)
        return result;
    std::lock_guard guard(mLock);
    mAddedHeaders[key][std::string(name)] = std::string(value);
    return HeaderResult::Ok;
}

HeaderResult FeatureHeaders::modifyHeader(std::string_view name, std::string_view value)
{
    const HeaderResult result = check(name, value);
    if (result != HeaderResult::Ok)
        return result;
    std::lock_guard guard(mLock);
    mModifiedHeaders[kAllMessages][std::string(name)] = std::string(value);
    return HeaderResult::Ok;
}

void FeatureHeaders::clearAddedHeaders()
{
    std::lock_guard guard(mLock);
    mAddedHeaders.erase(kAllMessages);
}

void FeatureHeaders::clearModifiedHeaders()
{
    std::lock_guard guard(mLock);
    mModifiedHeaders.erase(kAllMessages);
}

void FeatureHeaders::dropCall(int key)
{
    if (key == kAllMessages)
        return;
    std::lock_guard guard(mLock);
    mAddedHeaders.erase(key);
    mModifiedHeaders.erase(key);
}

void FeatureHeaders::setImsServiceHeaders(bool on)
{
    std::lock_guard guard(mLock);
    mImsServiceHeaders = on;
}

bool FeatureHeaders::imsServiceHeaders() const
{
    std::lock_guard guard(mLock);
    return mImsServiceHeaders;
}

FeatureHeaders::Rules FeatureHeaders::addedHeaders(int key) const
{
    std::lock_guard guard(mLock);
    const auto it = mAddedHeaders.find(key);
    return it == mAddedHeaders.end() ? Rules{} : it->second;
}

FeatureHeaders::Rules FeatureHeaders::modifiedHeaders(int key) const
{
    std::lock_guard guard(mLock);
    const auto it = mModifiedHeaders.find(key);
    return it == mModifiedHeaders.end() ? Rules{} : it->second;
}

void FeatureHeaders::applyAdded(sip::SipMessage& message, const Rules& rules)
{
    for (const auto& [name, value] : rules) {
        const sip::HeaderType type = sip::headerTypeOf(name);
        if (type != sip::HeaderType::Unknown)
            message.set(type, value);
        else if (!message.has(name))
            message.add(name, value);
    }
}

void FeatureHeaders::replaceIfPresent(sip::SipMessage& message, const std::string& name, const std::string& value)
{
    const sip::HeaderType type = sip::headerTypeOf(name);
    if (type != sip::HeaderType::Unknown) {
        if (message.has(type))
            message.set(type, value);
    } else if (message.has(name)) {
        message.set(name, value);
    }
}

void FeatureHeaders::applyModified(sip::SipMessage& message, const Rules& rules)
{
    for (const auto& [name, value] : rules)
        replaceIfPresent(message, name, value);
}

void FeatureHeaders::applyTo(sip::SipMessage& message, int key) const
{
    std::lock_guard guard(mLock);
    const auto groups = [&](const std::map<int, Rules>& table, auto apply) {
        if (const auto all = table.find(kAllMessages); all != table.end())
            apply(message, all->second);
        if (key != kAllMessages)
            if (const auto own = table.find(key); own != table.end())
                apply(message, own->second);
    };
    groups(mAddedHeaders, applyAdded);
    groups(mModifiedHeaders, applyModified);
}

} // namespace Vantrel
