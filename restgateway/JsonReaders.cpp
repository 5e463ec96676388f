#include "restgateway/JsonReaders.hpp"

#include "restgateway/RestReply.hpp"
#include "restgateway/netlib/Session.hpp"

#include <rapidjson/error/en.h>

namespace Vantrel {

namespace {

bool refuseInput(const SessionPtr& session)
{
    if (session && session->isOpen())
        refuse(session, RestError::ParameterIncorrect);
    return false;
}

/// The member, or null when `object` is no object or lacks it.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool readText(const SessionPtr& session, const rapidjson::Value& object, const char* name, std::string& out,
              bool optional)
{
    if (!object.IsObject())
        return refuseInput(session);
    const rapidjson::Value* value = member(object, name);
    if (!value)
        return optional || refuseInput(session);
    if (!value->IsString())
        return refuseInput(session);
    std::string text(value->GetString()); // up to the first NUL
    if (text.size() > kMaxText)
        return refuseInput(session);
    out = std::move(text);
    return true;
}

template <typename T, typename Check, typename Get>
bool readNumber(const SessionPtr& session, const rapidjson::Value& object, const char* name, T& out, bool optional,
                Check check, Get get)
{
    if (!object.IsObject())
        return refuseInput(session);
    const rapidjson::Value* value = member(object, name);
    if (!value)
        return optional || refuseInput(session);
    if (!check(*value))
        return refuseInput(session);
    out = static_cast<T>(get(*value));
    return true;
}

/// True when no object or array of the JSON text lies more than `limit` levels deep
/// (brackets inside strings do not count). The text itself is checked by the parser.
bool nestsAtMost(const std::string& text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return false;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return true;
}

const auto kIsUint = [](const rapidjson::Value& v) { return v.IsUint(); };
const auto kGetUint = [](const rapidjson::Value& v) { return v.GetUint(); };

} // namespace

bool parseJsonBody(const SessionPtr& session, const std::string& body, rapidjson::Document& doc)
{
    // Iterative parsing: a deeply nested body cannot exhaust the thread's stack. What the
    // routes do with a document (write it again, store it, read it back) recurses, so a
    // body nested deeper than any request has reason to be is refused before that.
    if (!nestsAtMost(body, kMaxJsonDepth))
        return refuseInput(session);
    doc.Parse<rapidjson::kParseIterativeFlag>(body.c_str(), body.size());
    if (doc.HasParseError() || !doc.IsObject())
        return refuseInput(session);
    return true;
}

bool hasJsonMember(const rapidjson::Value& object, const char* name) { return member(object, name) != nullptr; }

bool readJsonString(const SessionPtr& session, const rapidjson::Value& object, const char* name, std::string& out,
                    bool optional)
{
    return readText(session, object, name, out, optional);
}

bool readJsonStringFrom(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                        std::string& out, bool optional)
{
    return readText(session, object, name, out, optional);
}

bool readJsonUint16(const SessionPtr& session, const rapidjson::Value& object, const char* name, std::uint16_t& out)
{
    return readNumber(session, object, name, out, false, kIsUint, kGetUint);
}

bool readJsonUint(const SessionPtr& session, const rapidjson::Value& object, const char* name, std::uint32_t& out,
                  bool optional)
{
    return readNumber(session, object, name, out, optional, kIsUint, kGetUint);
}

bool readJsonInt(const SessionPtr& session, const rapidjson::Value& object, const char* name, std::int32_t& out)
{
    return readNumber(
        session, object, name, out, false, [](const rapidjson::Value& v) { return v.IsInt(); },
        [](const rapidjson::Value& v) { return v.GetInt(); });
}

bool readJsonStoredUint(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                        std::int32_t& out, bool optional)
{
    return readNumber(
        session, object, name, out, optional, [](const rapidjson::Value& v) { return v.IsInt() && v.GetInt() >= 0; },
        [](const rapidjson::Value& v) { return v.GetInt(); });
}

bool readJsonBool(const SessionPtr& session, const rapidjson::Value& object, const char* name, bool& out,
                  bool optional)
{
    return readNumber(
        session, object, name, out, optional, [](const rapidjson::Value& v) { return v.IsBool(); },
        [](const rapidjson::Value& v) { return v.GetBool(); });
}

bool readAutoAnswerAlertInfoHeader(const SessionPtr& session, const rapidjson::Value& object, std::uint16_t& out)
{
    return readNumber(session, object, "auto_answer_alert_info_header", out, true, kIsUint, kGetUint);
}

bool readJsonBoolFrom(const SessionPtr& session, const rapidjson::Value& object, const char* name, bool& out)
{
    return readJsonBool(session, object, name, out, true);
}

bool readJsonUintFrom(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                      std::uint32_t& out)
{
    return readNumber(session, object, name, out, true, kIsUint, kGetUint);
}

bool readMaxVoicemailQuota(const SessionPtr& session, const rapidjson::Value& object, std::uint64_t& out)
{
    return readNumber(
        session, object, "max_voicemail_quota", out, true, [](const rapidjson::Value& v) { return v.IsUint64(); },
        [](const rapidjson::Value& v) { return v.GetUint64(); });
}

bool readJsonInt32From(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                       std::int32_t& out, bool optional)
{
    if (!object.IsObject())
        return refuseInput(session);
    const rapidjson::Value* value = member(object, name);
    if (value && value->IsInt()) {
        out = value->GetInt();
        return true;
    }
    return optional || refuseInput(session);
}

bool readQueryText(const SessionPtr& session, const std::string& name, std::string& out, bool optional)
{
    const auto request = session->request();
    if (!request || !request->hasParameter(name))
        return optional || refuseInput(session);
    std::string value = request->getParameter(name);
    value = value.substr(0, value.find('\0'));
    if (value.size() > kMaxText)
        return refuseInput(session);
    out = std::move(value);
    return true;
}

bool readQueryString(const SessionPtr& session, const std::string& name, std::string& out)
{
    return readQueryText(session, name, out, false);
}

bool readQueryUint(const SessionPtr& session, const std::string& name, std::uint32_t& out, bool optional)
{
    const auto request = session->request();
    if (!request || !request->hasParameter(name))
        return optional || refuseInput(session);
    (void)request->getParameterNumber(name, out);
    return true;
}

} // namespace Vantrel
