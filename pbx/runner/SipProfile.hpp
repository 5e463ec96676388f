#pragma once

#include "common/records/PbxSettings.hpp"
#include "sip/dum/DumSettings.hpp"
#include "sip/dum/Profile.hpp"
#include "sip/transaction/TransactionLayer.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace VantPBX {

inline constexpr const char* kUserAgent = "Vantrel PBX 8.1";

/// The master profile of the dialog layer as the settings give it: the 13 methods, the
/// MIME types per method, "replaces", "norefersub", "tdialog" (and "timer" with the session
/// timer), 100rel supported both ways (as client not required: phones without PRACK would
/// refuse every call with 420), "sips", the User-Agent, no content/accept validation,
/// registrations with a To tag as the settings say, methods in registration contacts,
/// keep-alives every 30 s on datagrams and 120 s on streams.
void fillMasterProfile(sip::MasterProfile& profile, const Vantrel::PbxSettings& settings);

/// The session-timer part (also applied again by a settings reload): duration at least
/// 90 s; with the timer on, the "timer" tag, that session time, and we refresh; off, the
/// defaults again (a "timer" tag added before stays).
void applySessionTimerSettings(sip::MasterProfile& profile, const Vantrel::PbxSettings& settings);

/// What of the session timer an identity's profile holds (a trunk's, copied from the
/// master profile): the session time and who refreshes, as applySessionTimerSettings
/// sets them. The option tag is the layer's, in the master profile only.
void applySessionTimes(sip::UserProfile& profile, const Vantrel::PbxSettings& settings);

/// T1 from `timer_t1` when not 0 (T2, T4 and Timer D follow as RFC 3261 defines).
[[nodiscard]] sip::TimerSettings timerSettings(const Vantrel::PbxSettings& settings);

/// The dialog layer's bounds: congestion refusal (503 with Retry-After) after the wait
/// tolerance when congestion management is on; metric 1 (or an unknown one, with
/// `warning` filled) is the wait time; the depth and size metrics bound the queue.
[[nodiscard]] sip::DumSettings dumSettings(const Vantrel::PbxSettings& settings, std::string* warning = nullptr);

/// The DNS servers the resolver asks: `primary_dns_server` then `secondary_dns_server`,
/// each only when it is an IPv4 address, or an IPv6 address while `enable_ipv6` is on
/// (IPv6 ones in brackets, the resolver's form). Empty: the system's servers.
[[nodiscard]] std::vector<std::string> dnsServers(const Vantrel::PbxSettings& settings);

/// How long a stream connection may stay quiet before it is collected: `tcp_connection_gc_age`
/// seconds when not 0, else 7200 s when `flow_timer` is not 0, else 0 (never). The product
/// is taken in 64 bits: in 32 the default of 7200000 s wrapped to about 34 days.
[[nodiscard]] std::chrono::milliseconds connectionIdleAge(const Vantrel::PbxSettings& settings);

} // namespace VantPBX
