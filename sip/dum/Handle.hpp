#pragma once
#include <memory>
#include <utility>

namespace sip {

/// A reference to a usage (invite session, registration, ...) that turns invalid when
/// the dialog layer destroys the usage. Never keeps the usage alive.
/// Thread: dereference only on the dialog layer's thread (the usage lives there).
template <class T>
class Handle {
public:
    Handle() = default;
    explicit Handle(std::weak_ptr<T> target) : mTarget(std::move(target)) {}
    template <class U>
    Handle(const Handle<U>& other) : mTarget(other.weak())   // NOLINT: upcasts are implicit
    {
    }

    [[nodiscard]] bool isValid() const noexcept { return !mTarget.expired(); }
    /// Null once the usage is gone.
    [[nodiscard]] T* get() const noexcept { return mTarget.lock().get(); }
    T* operator->() const noexcept { return get(); }
    [[nodiscard]] const std::weak_ptr<T>& weak() const noexcept { return mTarget; }
    friend bool operator==(const Handle& a, const Handle& b) noexcept
    {
        return !a.mTarget.owner_before(b.mTarget) && !b.mTarget.owner_before(a.mTarget);
    }

private:
    std::weak_ptr<T> mTarget;
};

/// Makes a usage for Handles to point at. Its storage is kept apart from the shared
/// count, so an ended usage is freed by its last owner: a Handle an application keeps
/// (a call's record of its legs, for as long as a leg's dialog set lingers to absorb
/// late forks) holds on to no more than the count.
template <class T, class... Args>
[[nodiscard]] std::shared_ptr<T> makeUsage(Args&&... args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...));
}

class InviteSession;
class ClientInviteSession;
class ServerInviteSession;
class ServerRegistration;
class ClientRegistration;
class ServerOutOfDialogReq;
class ClientOutOfDialogReq;
class AppDialogSet;
class AppDialog;
class ServerSubscription;
class ClientSubscription;
class ClientPagerMessage;
class ServerPagerMessage;
class ServerPublication;
class ClientPublication;
using InviteSessionHandle = Handle<InviteSession>;
using ClientInviteSessionHandle = Handle<ClientInviteSession>;
using ServerInviteSessionHandle = Handle<ServerInviteSession>;
using ServerRegistrationHandle = Handle<ServerRegistration>;
using ClientRegistrationHandle = Handle<ClientRegistration>;
using ServerOutOfDialogReqHandle = Handle<ServerOutOfDialogReq>;
using ClientOutOfDialogReqHandle = Handle<ClientOutOfDialogReq>;
using AppDialogSetHandle = Handle<AppDialogSet>;
using AppDialogHandle = Handle<AppDialog>;
using ServerSubscriptionHandle = Handle<ServerSubscription>;
using ClientSubscriptionHandle = Handle<ClientSubscription>;
using ClientPagerMessageHandle = Handle<ClientPagerMessage>;
using ServerPagerMessageHandle = Handle<ServerPagerMessage>;
using ServerPublicationHandle = Handle<ServerPublication>;
using ClientPublicationHandle = Handle<ClientPublication>;

} // namespace sip
