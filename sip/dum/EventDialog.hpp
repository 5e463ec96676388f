#pragma once

namespace sip {

class ClientSubscription;
class Dialog;
class DialogSet;
class ServerSubscription;

// How the event usages (subscriptions) share a dialog with an invite session: the
// dialog goes when its last usage has ended. Thread: dialog layer.

/// Does the dialog still hold a subscription?
[[nodiscard]] bool hasEventUsages(const Dialog& dialog);
/// Removes the usage from its dialog, and the dialog once nothing uses it.
void detachServerSubscription(Dialog& dialog, const ServerSubscription& subscription);
void detachClientSubscription(Dialog& dialog, const ClientSubscription& subscription);
/// Ends every subscription of the set (server: terminated NOTIFY; client: Expires 0).
void endEventUsages(DialogSet& set);

} // namespace sip
