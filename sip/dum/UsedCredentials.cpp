#include "sip/dum/UsedCredentials.hpp"

#include <algorithm>

namespace sip {

bool UsedCredentials::accept(std::int64_t stampMs, const std::string& key, std::int64_t oldestMs)
{
    while (!mByStamp.empty() && mByStamp.begin()->first < oldestMs) {
        mKeys.erase(mByStamp.begin()->second);
        mByStamp.erase(mByStamp.begin());
    }
    if (stampMs <= mForgotten || mKeys.count(key) != 0)
        return false;
    if (mKeys.size() >= mCapacity) {
        const auto oldest = mByStamp.begin();
        mForgotten = std::max(mForgotten, oldest->first);
        mKeys.erase(oldest->second);
        mByStamp.erase(oldest);
        if (stampMs <= mForgotten)
            return false;
    }
    mKeys.insert(key);
    mByStamp.emplace(stampMs, key);
    return true;
}

} // namespace sip
