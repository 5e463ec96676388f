#include "sipua/agent/SipMessageDumFeature.hpp"

#include "sipua/agent/DialogSetKey.hpp"

#include "sip/message/NameAddr.hpp"
#include "sip/util/Text.hpp"

#include <mutex>
#include <vector>

namespace Vantrel {
namespace {

bool isIdentityHeader(std::string_view name)
{
    return sip::iequals(name, "Remote-Party-ID") || sip::iequals(name, "P-Asserted-Identity") ||
           sip::iequals(name, "P-Preferred-Identity");
}

bool carriesIdentity(const sip::SipMessage& message)
{
    using sip::MethodType;
    if (!message.isRequest())
        return false;
    switch (message.methodType()) {
    case MethodType::Invite: case MethodType::Bye: case MethodType::Refer:
    case MethodType::Subscribe: case MethodType::Notify: case MethodType::Options:
        return true;
    default:
        return false;
    }
}

std::vector<sip::NameAddr> identitiesOf(std::string_view value)
{
    std::vector<sip::NameAddr> parsed;
    while (!value.empty()) {
        const std::size_t end = value.find('#');
        const std::string_view piece = sip::trim(value.substr(0, end));
        sip::NameAddr address;
        if (!piece.empty() && sip::NameAddr::parse(piece, address))
            parsed.push_back(std::move(address));
        if (end == std::string_view::npos)
            break;
        value.remove_prefix(end + 1);
    }
    return parsed;
}

std::string joined(const std::vector<sip::NameAddr>& list)
{
    std::string text;
    for (const auto& item : list) {
        if (!text.empty())
            text += ", ";
        item.encode(text);
    }
    return text;
}

// The URI of one Alert-Info element: "<uri>;params".
std::string_view alertUriOf(std::string_view element)
{
    element = sip::trim(element);
    if (element.empty() || element.front() != '<')
        return element;
    const std::size_t close = element.find('>');
    return element.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
}

}  // namespace

SipMessageDumFeature::SipMessageDumFeature(DecorationOwner& owner, const FeatureHeaders& featureHeaders)
    : mOwner(owner), mFeatureHeaders(featureHeaders)
{
}

void SipMessageDumFeature::process(sip::SipMessage& message) const
{
    const int key = getDialogSetKey(message);
    applyRules(message, key);
    if (message.isRequest() && mFeatureHeaders.imsServiceHeaders())
        addImsServiceHeaders(message);
    dropToHeaders(message);
    if (message.isResponse() && (message.statusCode() == 180 || message.statusCode() == 183))
        markCallWaiting(message, key);
}

void SipMessageDumFeature::applyRules(sip::SipMessage& message, int key) const
{
    std::lock_guard guard(mFeatureHeaders.lock());
    const auto each = [&](auto apply, auto rulesOf) {
        for (const int group : {FeatureHeaders::kAllMessages, key}) {
            for (const auto& [name, value] : rulesOf(group))
                apply(name, value);
            if (key == FeatureHeaders::kAllMessages)
                break;
        }
    };
    each([&](const std::string& name, const std::string& value) { setHeader(message, name, value); },
         [&](int group) { return mFeatureHeaders.addedHeaders(group); });
    each([&](const std::string& name,
             const std::string& value) { FeatureHeaders::replaceIfPresent(message, name, value); },
         [&](int group) { return mFeatureHeaders.modifiedHeaders(group); });
}

void SipMessageDumFeature::setHeader(sip::SipMessage& message, std::string_view name, std::string_view value)
{
    const sip::HeaderType type = sip::headerTypeOf(name);
    if (type == sip::HeaderType::Unknown) {
        addExtensionHeaderIfAbsent(message, name, value);
        return;
    }
    if (isIdentityHeader(name) && carriesIdentity(message)) {
        const std::vector<sip::NameAddr> identities = identitiesOf(value);
        if (!identities.empty())
            message.set(type, joined(identities));
        return;
    }
    if (!message.has(type))
        message.add(type, std::string(value));
}

void SipMessageDumFeature::addExtensionHeaderIfAbsent(sip::SipMessage& message, std::string_view name,
                                                      std::string_view value)
{
    if (!message.has(name))
        message.add(name, std::string(value));
}

void SipMessageDumFeature::addContactParameter(sip::SipMessage& message, std::string_view name,
                                               std::string_view value)
{
    std::vector<sip::NameAddr> contacts;
    // A Contact list that does not parse is sent as the sender wrote it.
    if (!message.all(sip::HeaderType::Contact, contacts) || contacts.empty())
        return;
    for (const auto& contact : contacts)
        if (contact.params.has(name))
            return;
    if (value.empty())
        contacts.front().params.setFlag(name);
    else
        contacts.front().params.set(name, value, true);
    message.set(sip::HeaderType::Contact, joined(contacts));
}

void SipMessageDumFeature::addImsServiceHeaders(sip::SipMessage& message)
{
    switch (message.methodType()) {
    case sip::MethodType::Register:
        addContactParameter(message, kSmsipParameterName, {});
        break;
    case sip::MethodType::Invite:
        addExtensionHeaderIfAbsent(message, kPreferredServiceName, kPreferredServiceValue);
        setHeader(message, kAcceptContactName, kAcceptContactValue);
        addContactParameter(message, kIcsiParameterName, kIcsiParameterValue);
        break;
    case sip::MethodType::Refer:
        addContactParameter(message, kIcsiParameterName, kIcsiParameterValue);
        break;
    default:
        break;
    }
}

void SipMessageDumFeature::dropToHeaders(sip::SipMessage& message)
{
    if (!message.has(sip::HeaderType::To))
        return;
    sip::NameAddr to = message.to();
    if (to.uri.headers.empty())
        return;
    to.uri.headers.clear();
    message.set(sip::HeaderType::To, to.toString());
}

void SipMessageDumFeature::markCallWaiting(sip::SipMessage& message, int key) const
{
    const std::optional<DecorationOwner::CallRecord> call = mOwner.findCall(key);
    if (!call || !call->callWaiting)
        return;
    for (std::string_view field : message.rawAll(sip::HeaderType::AlertInfo)) {
        while (!field.empty()) {
            const std::size_t comma = field.find(',');
            if (sip::iequals(alertUriOf(field.substr(0, comma)), kCallWaitingAlertUri))
                return;
            if (comma == std::string_view::npos)
                break;
            field.remove_prefix(comma + 1);
        }
    }
    message.add(sip::HeaderType::AlertInfo, "<" + std::string(kCallWaitingAlertUri) + ">");
}

}  // namespace Vantrel
