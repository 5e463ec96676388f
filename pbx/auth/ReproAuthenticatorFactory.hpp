#pragma once

#include "pbx/auth/AclSet.hpp"
#include "pbx/auth/Dispatcher.hpp"
#include "pbx/auth/ReproServerAuthManager.hpp"
#include "pbx/auth/UserAuthGrabber.hpp"

#include <cstddef>
#include <memory>

namespace sip {
class DialogUsageManager;
}

namespace VantPBX {

/// Builds the PBX's authentication for one run: the in-memory `acl`, the credential
/// pool (Dispatcher with UserAuthGrabber clones) and the digest manager the runner gives
/// the dialog layer, which then challenges REGISTER, INVITE and the other new requests
/// before any handler sees them. The call control adds its trusted peers through
/// getServerAuthManager()->setTrust.
/// Thread: built and destroyed by the runner (destroyed before the dialog layer: its
/// threads post to it); the digest manager then lives on the dialog layer's thread.
class ReproAuthenticatorFactory {
public:
    static constexpr std::size_t kQueueCapacity = 2000;

    ReproAuthenticatorFactory(std::shared_ptr<const GrabberContext> context, BlockList::Clock clock,
                              std::int64_t blockMs = BlockList::kDefaultBlockMs,
                              std::size_t queueCapacity = kQueueCapacity);
    ~ReproAuthenticatorFactory();
    ReproAuthenticatorFactory(const ReproAuthenticatorFactory&) = delete;
    ReproAuthenticatorFactory& operator=(const ReproAuthenticatorFactory&) = delete;

    void setDum(sip::DialogUsageManager& dum) { mDum = &dum; }
    [[nodiscard]] bool certificateAuthEnabled() const noexcept { return false; }
    [[nodiscard]] bool digestAuthEnabled() const;
    /// The credential pool, made on first use (after setDum).
    [[nodiscard]] Dispatcher& getDispatcher();
    /// The digest manager, made on first use (after setDum).
    [[nodiscard]] std::shared_ptr<ReproServerAuthManager> getServerAuthManager();
    [[nodiscard]] AclSet& acl() noexcept { return mAcl; }

private:
    std::shared_ptr<const GrabberContext> mContext;
    BlockList::Clock mClock;
    std::int64_t mBlockMs;
    std::size_t mQueueCapacity;
    sip::DialogUsageManager* mDum = nullptr;
    AclSet mAcl;
    std::unique_ptr<Dispatcher> mDispatcher;
    std::shared_ptr<ReproServerAuthManager> mServerAuthManager;
};

} // namespace VantPBX
