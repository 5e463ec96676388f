#include "pbx/runner/SipProfile.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace VantPBX {
namespace {

constexpr std::uint32_t kMinimumSessionTime = 90;
/// The collection age that a flow timer alone switches on.
constexpr std::chrono::milliseconds kFlowConnectionAge{7'200'000};

} // namespace

void applySessionTimerSettings(sip::MasterProfile& profile, const Vantrel::PbxSettings& settings)
{
    if (settings.system.enable_session_timer)
        profile.addSupportedOptionTag("timer");
    applySessionTimes(profile, settings);
}

void applySessionTimes(sip::UserProfile& profile, const Vantrel::PbxSettings& settings)
{
    const std::uint32_t duration = std::max(settings.system.session_timer_duration, kMinimumSessionTime + 0);
    if (settings.system.enable_session_timer) {
        profile.defaultSessionTime = duration;
        profile.sessionTimerRefresher = sip::SessionTimerRefresher::PreferLocal;
    } else {
        const sip::UserProfile defaults;
        profile.defaultSessionTime = defaults.defaultSessionTime;
        profile.sessionTimerRefresher = defaults.sessionTimerRefresher;
    }
}

void fillMasterProfile(sip::MasterProfile& profile, const Vantrel::PbxSettings& settings)
{
    profile.clearSupportedMethods();
    for (const char* method : {"REGISTER", "INVITE", "ACK", "CANCEL", "OPTIONS", "BYE", "REFER", "NOTIFY",
                               "SUBSCRIBE", "UPDATE", "INFO", "MESSAGE", "PRACK"})
        profile.addSupportedMethod(method);
    profile.uacReliableProvisionalMode = sip::ReliableProvisionalMode::Supported;
    profile.uasReliableProvisionalMode = sip::ReliableProvisionalMode::Supported;
    profile.addSupportedScheme("sips");
    profile.clearSupportedMimeTypes();
    for (const char* method : {"INVITE", "OPTIONS", "PRACK", "UPDATE"}) {
        profile.addSupportedMimeType(method, "application", "sdp");
        profile.addSupportedMimeType(method, "multipart", "mixed");
        profile.addSupportedMimeType(method, "multipart", "signed");
        profile.addSupportedMimeType(method, "multipart", "alternative");
    }
    profile.addSupportedMimeType("MESSAGE", "text", "plain");
    profile.addSupportedMimeType("MESSAGE", "application", "im-iscomposing+xml");
    profile.addSupportedMimeType("NOTIFY", "message", "sipfrag");
    profile.addSupportedMimeType("NOTIFY", "application", "simple-message-summary");
    profile.addSupportedMimeType("NOTIFY", "application", "pidf+xml");
    profile.addSupportedMimeType("SUBSCRIBE", "application", "url");
    for (const char* tag : {"replaces", "norefersub", "tdialog"})
        profile.addSupportedOptionTag(tag);
    applySessionTimerSettings(profile, settings);
    profile.allowToTagInRegister = settings.system.enable_to_tag_in_register;
    profile.userAgent = kUserAgent;
    profile.validateContentEnabled = false;
    profile.validateContentLanguageEnabled = false;
    profile.validateAcceptEnabled = false;
    profile.advertisedCapabilities = {sip::HeaderType::Allow, sip::HeaderType::AcceptLanguage,
                                      sip::HeaderType::Supported};
    profile.methodsParamInContact = true;
    profile.keepAliveTimeForDatagram = 30;
    profile.keepAliveTimeForStream = 120;
    // RFC 5626 section 4.4.1: the registrar tells outbound clients how often to refresh their flow.
    profile.serverRegistrationFlowTimer = settings.system.flow_timer;
}

sip::TimerSettings timerSettings(const Vantrel::PbxSettings& settings)
{
    sip::TimerSettings timers;
    if (settings.system.timer_t1 != 0) {
        timers.t1 = sip::Millis(settings.system.timer_t1);
        // RFC 3261 section 17.1.2.2: T2 and T4 keep their ratios to T1; Timer D at least 32 s.
        timers.t2 = sip::Millis(std::max<std::int64_t>(timers.t1.count() * 8, 4000));
        timers.t4 = sip::Millis(std::max<std::int64_t>(timers.t1.count() * 10, 5000));
        timers.timerD = sip::Millis(std::max<std::int64_t>(timers.t1.count() * 64, 32000));
    }
    return timers;
}

sip::DumSettings dumSettings(const Vantrel::PbxSettings& settings, std::string* warning)
{
    sip::DumSettings dum;
    if (!settings.system.enable_congestion_management)
        return dum;
    const std::uint32_t tolerance = settings.system.congestion_management_tolerance;
    switch (settings.system.congestion_management_metric) {
    case 2: // time depth: as many items as the tolerance in milliseconds lets through
    case 3: // size: the queue's length
        dum.inboundQueueSize = std::max<std::size_t>(tolerance, 1);
        break;
    default:
        if (settings.system.congestion_management_metric != 1 && warning != nullptr)
            *warning = "CongestionManagementMetric specified as an unknown value (" +
                       std::to_string(settings.system.congestion_management_metric) + "), defaulting to WAIT_TIME.";
        dum.congestionToleranceMs = tolerance;
        break;
    }
    return dum;
}

std::vector<std::string> dnsServers(const Vantrel::PbxSettings& settings)
{
    std::vector<std::string> out;
    for (const std::string* text : {&settings.system.primary_dns_server, &settings.system.secondary_dns_server}) {
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(*text, ec);
        if (ec)
            continue;
        if (address.is_v4())
            out.push_back(address.to_string());
        else if (settings.system.enable_ipv6)
            out.push_back("[" + address.to_string() + "]");
    }
    return out;
}

std::chrono::milliseconds connectionIdleAge(const Vantrel::PbxSettings& settings)
{
    if (settings.system.tcp_connection_gc_age != 0)
        return std::chrono::milliseconds(std::int64_t{settings.system.tcp_connection_gc_age} * 1000);
    if (settings.system.flow_timer != 0)
        return kFlowConnectionAge;
    return std::chrono::milliseconds(0);
}

} // namespace VantPBX
