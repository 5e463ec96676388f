#pragma once
#include "sip/dum/Handle.hpp"
#include "sip/message/SipMessage.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace sip {

/// One PUBLISH being handled (RFC 3903 section 6): valid during the handler's callback,
/// in which the handler may refuse it (reject); otherwise the layer stores the document
/// and answers 200 with the new SIP-ETag once the callback returns.
/// Thread: dialog layer.
class ServerPublication : public std::enable_shared_from_this<ServerPublication> {
public:
    ServerPublication(const SipMessage& request, std::string eventType, std::string documentKey, std::string eTag)
        : mRequest(request), mEvent(std::move(eventType)), mKey(std::move(documentKey)), mETag(std::move(eTag))
    {
    }
    [[nodiscard]] ServerPublicationHandle getHandle() { return ServerPublicationHandle(weak_from_this()); }
    void reject(int statusCode) { mRejectStatus = statusCode; }
    [[nodiscard]] int rejectStatus() const noexcept { return mRejectStatus; }
    [[nodiscard]] const std::string& getEventType() const noexcept { return mEvent; }
    [[nodiscard]] const std::string& getDocumentKey() const noexcept { return mKey; }
    [[nodiscard]] const std::string& getETag() const noexcept { return mETag; }
    [[nodiscard]] const SipMessage& getPublish() const noexcept { return mRequest; }

private:
    SipMessage mRequest;
    std::string mEvent;
    std::string mKey;
    std::string mETag;
    int mRejectStatus = 0;
};

/// PUBLISH requests per event package (RFC 3903 section 6). etag is the one the answer
/// will carry (for onRemoved, the one removed). Thread: dialog layer.
class ServerPublicationHandler {
public:
    virtual ~ServerPublicationHandler() = default;
    virtual void onInitial(ServerPublicationHandle, const std::string& /*etag*/, const SipMessage& /*publish*/,
                           std::uint32_t /*expires*/) {}
    virtual void onRefresh(ServerPublicationHandle, const std::string& /*etag*/, const SipMessage& /*publish*/,
                           std::uint32_t /*expires*/) {}
    virtual void onUpdate(ServerPublicationHandle, const std::string& /*etag*/, const SipMessage& /*publish*/,
                          std::uint32_t /*expires*/) {}
    virtual void onRemoved(ServerPublicationHandle, const std::string& /*etag*/, const SipMessage& /*publish*/,
                           std::uint32_t /*expires*/) {}
    /// The document lapsed and left the store.
    virtual void onExpired(const std::string& /*eventType*/, const std::string& /*documentKey*/,
                           const std::string& /*etag*/) {}
    [[nodiscard]] virtual std::uint32_t getDefaultExpires() const { return 3600; }
    [[nodiscard]] virtual std::uint32_t getMinExpires() const { return 60; }
    [[nodiscard]] virtual std::uint32_t getMaxExpires() const { return 86400; }
};

} // namespace sip
