#pragma once

#include "sip/message/SipMessage.hpp"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace Vantrel {

/// Result of setting a header rule; the values are part of the library's contract.
enum class [[nodiscard]] HeaderResult : int {
    Ok = 0,
    BadValue = -60053,   // empty, or holding a line break or NUL
    BadName = -60059,    // empty, or not a header name (RFC 3261 token)
};
[[nodiscard]] std::string_view toString(HeaderResult result) noexcept;

/// The host's header rules for outgoing messages: headers to add and header values to
/// replace, per key: kAllMessages for every message, or the dialog-set key of one call.
/// Within a key, names are unique and compared exactly (another letter case is another
/// rule). Names must be tokens and values may not hold CR, LF or NUL, or a rule could
/// write headers of its own into every message.
/// Thread: any thread; every member guarded by the recursive lock (the host's exports
/// and the dialog thread's message decoration both come here).
class FeatureHeaders {
public:
    static constexpr int kAllMessages = -1;
    using Rules = std::map<std::string, std::string>;

    virtual ~FeatureHeaders() = default;

    HeaderResult addHeader(int key, std::string_view name, std::string_view value);
    HeaderResult modifyHeader(std::string_view name, std::string_view value);
    /// The rules of kAllMessages only; per-call rules stay until their call ends.
    void clearAddedHeaders();
    void clearModifiedHeaders();
    /// Drops the rules of one call, when it ends (kAllMessages is not a call).
    void dropCall(int key);

    void setImsServiceHeaders(bool on);
    [[nodiscard]] bool imsServiceHeaders() const;

    /// Applies the rules of kAllMessages, then those of the message's key, so that a
    /// call's own rule wins. Added: a header the stack knows is set to the one value; an
    /// extension header is added only when the message has none of that name. Modified:
    /// a header present gets its values replaced by the one value; an absent one is not added.
    void applyTo(sip::SipMessage& message, int key) const;

    /// The modified-header rule for one header: the values of a header the message has are
    /// replaced by the one value; an absent header is not added.
    static void replaceIfPresent(sip::SipMessage& message, const std::string& name, const std::string& value);

    [[nodiscard]] Rules addedHeaders(int key) const;
    [[nodiscard]] Rules modifiedHeaders(int key) const;
    /// For callers that change several rules at once (the call manager's exports).
    [[nodiscard]] std::recursive_mutex& lock() const noexcept { return mLock; }

private:
    static HeaderResult check(std::string_view name, std::string_view value);
    static void applyAdded(sip::SipMessage& message, const Rules& rules);
    static void applyModified(sip::SipMessage& message, const Rules& rules);

    mutable std::recursive_mutex mLock;
    std::map<int, Rules> mAddedHeaders;
    std::map<int, Rules> mModifiedHeaders;
    bool mImsServiceHeaders = false;
};

} // namespace Vantrel
