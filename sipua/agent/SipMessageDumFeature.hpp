#pragma once
#include "sipua/agent/DecorationOwner.hpp"
#include "sipua/headers/FeatureHeaders.hpp"

#include "sip/message/SipMessage.hpp"

#include <string>
#include <string_view>

namespace Vantrel {

/// Rewrites every outgoing message the way the host configured it: the added and
/// modified header rules of the feature header store (for every message and for the
/// message's call), the 3GPP service headers and Contact parameters when that mode is on,
/// the To URI without embedded headers, and the call-waiting Alert-Info on the 180 and
/// 183 of a call-waiting call. It never keeps or stops a message.
/// Thread: the thread that sends (the stack thread); the store has its own lock and the
/// owner locks itself. The store and the owner outlive the feature.
class SipMessageDumFeature {
public:
    SipMessageDumFeature(DecorationOwner& owner, const FeatureHeaders& featureHeaders);

    void process(sip::SipMessage& message) const;

    /// A known header type is set once (left alone when present), except the identity
    /// headers of requests that may carry them: their "#"-separated name-addresses replace
    /// the header's values, pieces that do not parse left out. An extension header is
    /// added when absent.
    static void setHeader(sip::SipMessage& message, std::string_view name, std::string_view value);
    static void addExtensionHeaderIfAbsent(sip::SipMessage& message, std::string_view name, std::string_view value);
    /// Sets the parameter on the first Contact unless some Contact has it already; an
    /// empty value sets it as a flag.
    static void addContactParameter(sip::SipMessage& message, std::string_view name, std::string_view value);

    static constexpr std::string_view kAcceptContactName = "Accept-Contact";
    static constexpr std::string_view kAcceptContactValue =
        "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"";
    static constexpr std::string_view kPreferredServiceName = "P-Preferred-Service";
    static constexpr std::string_view kPreferredServiceValue = "urn:urn-7:3gpp-service.ims.icsi.mmtel";
    static constexpr std::string_view kIcsiParameterName = "+g.3gpp.icsi-ref";
    static constexpr std::string_view kIcsiParameterValue = "urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel";   // sent quoted
    static constexpr std::string_view kSmsipParameterName = "+g.3gpp.smsip";
    static constexpr std::string_view kCallWaitingAlertUri = "urn:alert:service:call-waiting";

private:
    void applyRules(sip::SipMessage& message, int key) const;
    static void addImsServiceHeaders(sip::SipMessage& message);
    static void dropToHeaders(sip::SipMessage& message);
    void markCallWaiting(sip::SipMessage& message, int key) const;

    DecorationOwner& mOwner;
    const FeatureHeaders& mFeatureHeaders;
};

}  // namespace Vantrel
