#pragma once

namespace Vantrel {

/// Results of the outgoing requests beside 0 and the keys they return; the values are
/// part of the library's contract.
inline constexpr int kRequestOk = 0;
/// A new call or subscription whose request the layer would not make or send.
inline constexpr int kNewRequestFailed = -1;
/// REFER: the call is not there or not connected.
inline constexpr int kCallNotReady = -60045;
/// INFO or MESSAGE in a call that is not there; a stale session handle.
inline constexpr int kCallNotFound = -60062;
/// The layer refused to build or send the request or answer (a stale handle, a state
/// that does not allow it, a target that does not parse).
inline constexpr int kRequestRefused = -60063;
/// A presence answer or NOTIFY without that presence subscription.
inline constexpr int kNoPresenceSubscription = -60068;

}  // namespace Vantrel
