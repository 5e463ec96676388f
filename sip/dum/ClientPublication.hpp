#pragma once
#include "sip/dum/DumResult.hpp"
#include "sip/dum/Handle.hpp"
#include "sip/message/SipMessage.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace sip {

class DialogUsageManager;
class UserProfile;

/// Answers about our publications (RFC 3903 section 4). Thread: dialog layer.
class ClientPublicationHandler {
public:
    virtual ~ClientPublicationHandler() = default;
    /// Each 2xx: the first publication, a refresh, an update.
    virtual void onSuccess(ClientPublicationHandle, const SipMessage& status) = 0;
    /// The publication was removed (end()).
    virtual void onRemove(ClientPublicationHandle, const SipMessage& status) = 0;
    /// The publication failed for good; the usage ends.
    virtual void onFailure(ClientPublicationHandle, const SipMessage& status) = 0;
    /// -1 gives up (onFailure), n >= 0 retries after n seconds; the layer never retries
    /// sooner than Retry-After or a back-off doubling from 1 s to 60 s.
    virtual int onRequestRetry(ClientPublicationHandle, int retrySeconds, const SipMessage& /*status*/)
    {
        return retrySeconds > 0 ? retrySeconds : -1;
    }
};

/// Our publication of one event state (RFC 3903 section 4): the initial PUBLISH with the
/// document, refreshes ahead of expiry with SIP-If-Match and no body, updates with a new
/// body, removal with Expires 0; a 412 (the ETag was lost) starts afresh with the whole
/// document, a 423 is retried with the Min-Expires asked for.
/// Thread: dialog layer. Owned by the layer until it ends.
class ClientPublication : public std::enable_shared_from_this<ClientPublication> {
public:
    ClientPublication(DialogUsageManager& dum, std::shared_ptr<UserProfile> profile, SipMessage request,
                      std::string contentType, std::string body, std::uint32_t expires);

    [[nodiscard]] ClientPublicationHandle getHandle() { return ClientPublicationHandle(weak_from_this()); }
    /// A new document (sent now, or once the request in flight is answered).
    DumResult update(std::string contentType, std::string body);
    /// A refresh now.
    DumResult refresh(std::uint32_t expires = 0);
    /// Removes the publication (Expires 0); onRemove follows.
    void end();
    [[nodiscard]] const std::string& eTag() const noexcept { return mETag; }

    void start();

private:
    enum class Next : unsigned char { None, Refresh, Update, Remove };
    void send(bool withBody, std::uint32_t expires);
    void onResponse(const SipMessage& response);
    void scheduleRefresh(std::uint32_t seconds);
    void finish();
    ClientPublicationHandler& handler();

    DialogUsageManager& mDum;
    std::shared_ptr<UserProfile> mProfile;
    SipMessage mRequest;
    std::string mContentType;
    std::string mBody;
    std::string mETag;
    std::uint32_t mExpires;
    std::uint32_t mCSeq = 1;
    unsigned mFailures = 0;
    bool mInFlight = false;
    bool mRemoving = false;
    bool mTried423 = false;
    bool mTriedAfresh = false;
    bool mEnded = false;
    Next mNext = Next::None;
    std::uint64_t mTimer = 0;
};

} // namespace sip
