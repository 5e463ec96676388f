#include "restgateway/rest/ProviderDocument.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/Validators.hpp"

#include <array>
#include <cstdint>

namespace Vantrel::ProviderDocument {
namespace {

constexpr std::uint32_t kDefaultInterval = 360;
constexpr std::uint32_t kMaxInterval = 3600;
constexpr std::uint32_t kMaxPort = 65535;
/// Length of the authentication id given to a trunk that does not register.
constexpr std::size_t kGeneratedAuthId = 16;

/// Show order of the inbound parameters as record slots: called_num,
/// caller_num, outbound_caller_id, caller_display_name, called_display_name, contact_uri.
constexpr std::array<std::size_t, 6> kInboundShowOrder = {2, 0, 4, 1, 3, 5};

/// SIP message fields whose custom value is a host.
bool isHostField(std::size_t slot)
{
    const std::string_view name = kProviderOutboundParamNames[slot];
    return name.size() > 5 && name.substr(name.size() - 5) == "_host";
}

/// A number of the record, stored signed.
bool readStoredNumber(const SessionPtr& session, const rapidjson::Value& body, const char* name, std::int32_t& out,
                      bool optional)
{
    return readJsonStoredUint(session, body, name, out, optional);
}

/// The password member into its stored form.
bool readPassword(const SessionPtr& session, const rapidjson::Value& body, ProviderRecord& rec, bool optional)
{
    if (optional && !hasJsonMember(body, "password"))
        return true;
    std::string plain;
    if (!readJsonString(session, body, "password", plain))
        return false;
    switch (encryptPassword(plain, rec.password)) {
    case PasswordCipherResult::Ok:
        return true;
    case PasswordCipherResult::NotStorable:
        refuse(session, RestError::ParameterIncorrect);
        return false;
    case PasswordCipherResult::NoKey:
        break;
    }
    refuse(session, RestError::InternalError);
    return false;
}

/// The members after "name" in the reading order of create and update; each optional in update.
bool readMembers(const SessionPtr& session, const rapidjson::Value& body, bool administrator, bool update,
                 ProviderRecord& rec)
{
    if (!readJsonString(session, body, "hostname", rec.hostName, update) ||
        !readStoredNumber(session, body, "port", rec.port, update) ||
        !readJsonString(session, body, "outbound_server", rec.outboundServer, true) ||
        !readStoredNumber(session, body, "outbound_server_port", rec.outboundServerPort, true) ||
        !readJsonString(session, body, "auth_id", rec.authId, update) || !readPassword(session, body, rec, update) ||
        !readStoredNumber(session, body, "max_concurrent_calls", rec.maxConcurrentCalls, update) ||
        !readStoredNumber(session, body, "reregister_interval", rec.registerExpiry, update) ||
        !readJsonString(session, body, "country", rec.country, update) ||
        !readJsonString(session, body, "provider_brand", rec.brand, update) ||
        !readJsonString(session, body, "website", rec.website, true))
        return false;
    if (update && !readJsonBool(session, body, "require_register", rec.requireRegister, true))
        return false;
    if (!readJsonBool(session, body, "provider_in_lan", rec.inLan, true))
        return false;
    // Only the system administrator offers a trunk to every tenant; a tenant's "global" is ignored.
    if (administrator && !readJsonBool(session, body, "global", rec.global, true))
        return false;
    return update || readJsonBool(session, body, "require_register", rec.requireRegister, true);
}

bool readName(const SessionPtr& session, const rapidjson::Value& body, ProviderRecord& rec, bool optional)
{
    if (optional && !hasJsonMember(body, "name"))
        return true;
    if (!readJsonString(session, body, "name", rec.name))
        return false;
    if (!isValidName(rec.name)) {
        refuse(session, RestError::ParameterIncorrect);
        return false;
    }
    return true;
}

/// Each item an object whose listed members are strings.
bool stringMembers(const rapidjson::Value& item, std::initializer_list<const char*> names)
{
    if (!item.IsObject())
        return false;
    for (const char* name : names) {
        const auto it = item.FindMember(name);
        if (it == item.MemberEnd() || !it->value.IsString())
            return false;
    }
    return true;
}

std::string memberText(const rapidjson::Value& item, const char* name)
{
    const auto& v = item[name];
    return std::string(v.GetString(), v.GetStringLength());
}

bool readInbound(const rapidjson::Value& array, ProviderRecord& rec, pbxserver::InBoundParameterUpdateReq& msg)
{
    for (const auto& item : array.GetArray()) {
        if (!stringMembers(item, {"SIP_Field", "Variable"}))
            return false;
        std::string field = memberText(item, "SIP_Field");
        if (field.empty())
            field = kDefaultParameter;
        const std::string variable = memberText(item, "Variable");
        auto* p = msg.add_inboundparameters();
        p->set_variable(variable);
        p->set_sip_filed(field);
        for (std::size_t slot = 0; slot < kProviderInboundParamNames.size(); ++slot)
            if (variable == kProviderInboundParamNames[slot])
                rec.inboundParams[slot] = field;
    }
    rec.paramsChanged |= ProviderRecord::kInboundParamsChanged;
    return true;
}

bool readOutbound(const rapidjson::Value& array, ProviderRecord& rec, pbxserver::OutBoundParameterUpdateReq& msg)
{
    for (const auto& item : array.GetArray()) {
        if (!stringMembers(item, {"SIP_Field", "Variable", "Custom_Value"}))
            return false;
        const std::string field = memberText(item, "SIP_Field");
        std::string variable = memberText(item, "Variable");
        if (variable.empty())
            variable = kDefaultParameter;
        const std::string custom = memberText(item, "Custom_Value");
        auto* p = msg.add_outboundparameters();
        p->set_sip_filed(field);
        p->set_variable(variable);
        p->set_custom_value(custom);
        for (std::size_t slot = 0; slot < kProviderOutboundParamNames.size(); ++slot) {
            if (field != kProviderOutboundParamNames[slot])
                continue;
            if (!isValidOutboundRule(slot, variable, custom))
                return false;
            rec.outboundParams[slot] = {variable, custom};
        }
    }
    rec.paramsChanged |= ProviderRecord::kOutboundParamsChanged;
    return true;
}

const std::string& orDefault(const std::string& text, const std::string& fallback)
{
    return text.empty() ? fallback : text;
}

} // namespace

bool readCreate(const SessionPtr& session, const rapidjson::Value& body, bool administrator, ProviderRecord& rec)
{
    return readName(session, body, rec, false) && readMembers(session, body, administrator, false, rec);
}

bool readUpdate(const SessionPtr& session, const rapidjson::Value& body, bool administrator, ProviderRecord& rec)
{
    return readName(session, body, rec, true) && readMembers(session, body, administrator, true, rec);
}

bool applyRules(const SessionPtr& session, ProviderRecord& rec)
{
    if (rec.registerExpiry < 1 || static_cast<std::uint32_t>(rec.registerExpiry) > kMaxInterval)
        rec.registerExpiry = static_cast<std::int32_t>(kDefaultInterval);
    bool ok = true;
    if (!rec.requireRegister)
        rec.authId = createUuid().substr(0, kGeneratedAuthId);
    else
        ok = !rec.authId.empty() && !rec.password.empty();
    ok = ok && !rec.name.empty() && !rec.hostName.empty() && !rec.country.empty() && !rec.brand.empty() &&
         rec.port >= 1 && static_cast<std::uint32_t>(rec.port) <= kMaxPort &&
         static_cast<std::uint32_t>(rec.outboundServerPort) <= kMaxPort; // 0: no outbound server port
    if (!ok)
        refuse(session, RestError::ParameterIncorrect);
    return ok;
}

bool readBoundParameters(const SessionPtr& session, const rapidjson::Value& body, ProviderRecord& rec,
                         BoundParameters& out)
{
    const auto in = body.FindMember("in_parameters");
    if (in != body.MemberEnd() && in->value.IsArray()) {
        out.inbound = std::make_shared<pbxserver::InBoundParameterUpdateReq>();
        if (!readInbound(in->value, rec, *out.inbound)) {
            refuse(session, RestError::ParameterIncorrect);
            return false;
        }
    }
    const auto outParams = body.FindMember("out_parameters");
    if (outParams != body.MemberEnd() && outParams->value.IsArray()) {
        out.outbound = std::make_shared<pbxserver::OutBoundParameterUpdateReq>();
        if (!readOutbound(outParams->value, rec, *out.outbound)) {
            refuse(session, RestError::ParameterIncorrect);
            return false;
        }
    }
    return true;
}

bool isValidOutboundRule(std::size_t slot, const std::string& variable, const std::string& custom)
{
    return slot >= kProviderOutboundParamNames.size() || !isHostField(slot) || variable != "custom_field" ||
           (!custom.empty() && (isValidDomain(custom) || isValidIpAddress(custom, false)));
}

std::string writeShow(const ProviderRecord& rec, bool hideSecrets)
{
    static const std::string kDefault = kDefaultParameter;
    std::string password;
    if (!hideSecrets && decryptPassword(rec.password, password) != PasswordCipherResult::Ok)
        password.clear();
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "name", rec.name);
    writeJsonText(w, "id", rec.id);
    writeJsonText(w, "hostname", rec.hostName);
    writeJsonText(w, "auth_id", rec.requireRegister && !hideSecrets ? rec.authId : std::string());
    writeJsonInt(w, "port", rec.port);
    writeJsonText(w, "outbound_server", rec.outboundServer);
    writeJsonInt(w, "outbound_server_port", rec.outboundServerPort);
    writeJsonInt(w, "reregister_interval", rec.registerExpiry);
    writeJsonText(w, "password", password);
    writeJsonInt(w, "max_concurrent_calls", rec.maxConcurrentCalls);
    writeJsonText(w, "country", rec.country);
    writeJsonText(w, "provider_brand", rec.brand);
    writeJsonText(w, "website", rec.website);
    writeJsonBool(w, "require_register", rec.requireRegister);
    writeJsonBool(w, "provider_in_lan", rec.inLan);
    writeJsonBool(w, "global", rec.global);
    w.Key("in_parameters");
    w.StartArray();
    for (const auto slot : kInboundShowOrder) {
        w.StartObject();
        writeJsonText(w, "Variable", kProviderInboundParamNames[slot]);
        writeJsonText(w, "SIP_Field", orDefault(rec.inboundParams[slot], kDefault));
        w.EndObject();
    }
    w.EndArray();
    w.Key("out_parameters");
    w.StartArray();
    for (std::size_t slot = 0; slot < kProviderOutboundParamNames.size(); ++slot) {
        w.StartObject();
        writeJsonText(w, "SIP_Field", kProviderOutboundParamNames[slot]);
        writeJsonText(w, "Variable", orDefault(rec.outboundParams[slot].variable, kDefault));
        writeJsonText(w, "Custom_Value", rec.outboundParams[slot].customValue);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

} // namespace Vantrel::ProviderDocument
