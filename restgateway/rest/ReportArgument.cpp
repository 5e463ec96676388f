#include "restgateway/rest/ReportArgument.hpp"

#include "restgateway/JsonReaders.hpp"
#include "restgateway/TimeFormat.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Vantrel::ReportArgument {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

const rapidjson::Value* member(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

const rapidjson::Value* stringMember(const rapidjson::Value& object, const char* name)
{
    const auto* value = member(object, name);
    return value && value->IsString() ? value : nullptr;
}

std::string text(const rapidjson::Value& value)
{
    return {value.GetString(), value.GetStringLength()};
}

/// A required string of at most kMaxText bytes (create's rule).
bool boundedString(const rapidjson::Value& object, const char* name, std::string& out)
{
    const auto* value = stringMember(object, name);
    if (!value || value->GetStringLength() > kMaxText)
        return false;
    out = text(*value);
    return true;
}

/// A party pair: both members strings and the type not empty.
bool pair(const rapidjson::Value* object, const char* typeName, const char* valueName, std::string& type,
          std::string& value)
{
    if (!object || !object->IsObject())
        return false;
    const auto* t = stringMember(*object, typeName);
    const auto* v = stringMember(*object, valueName);
    if (!t || !v)
        return false;
    type = text(*t);
    value = text(*v);
    return true;
}

bool durationPair(const rapidjson::Value& body, std::int32_t& from, std::int32_t& to)
{
    const auto* d = member(body, "duration");
    if (!d || !d->IsObject())
        return false;
    const auto* f = member(*d, "duration_from");
    const auto* t = member(*d, "duration_to");
    if (!f || !t || !f->IsInt() || !t->IsInt())
        return false;
    from = f->GetInt();
    to = t->GetInt();
    return true;
}

void writePair(Writer& w, const char* name, const char* typeName, const std::string& type, const char* valueName,
               const std::string& value)
{
    w.Key(name);
    w.StartObject();
    w.Key(typeName);
    w.String(type.c_str(), static_cast<rapidjson::SizeType>(type.size()));
    w.Key(valueName);
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    w.EndObject();
}

void writeText(Writer& w, const char* name, const std::string& value)
{
    w.Key(name);
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

} // namespace

bool isSingleAddress(const std::string& text)
{
    return text.find_first_of("\r\n,") == std::string::npos;
}

bool isFileFormat(const std::string& text)
{
    if (text.empty() || text.size() > 8)
        return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool toUtc(const std::string& local, const std::string& windowsZone, std::string& out)
{
    return formatDateTime(local, windowsZone, "yyyy-MM-dd'T'HH:mm", out);
}

bool fromCreateBody(const rapidjson::Value& body, const std::string& windowsZone, std::string& out)
{
    std::string from, to, mailTo, format, status;
    if (!body.IsObject() || !boundedString(body, "date_from", from) || !toUtc(from, windowsZone, from) ||
        !boundedString(body, "date_to", to) || !toUtc(to, windowsZone, to) ||
        !boundedString(body, "mail_to", mailTo) || !boundedString(body, "format", format) ||
        !boundedString(body, "call_status", status) || status.empty() || !isSingleAddress(mailTo) ||
        !isFileFormat(format))
        return false;
    std::string sourceType, sourceValue, destType, destValue;
    if (!pair(member(body, "source"), "source_type", "source_value", sourceType, sourceValue) || sourceType.empty() ||
        !pair(member(body, "destination"), "dest_type", "dest_value", destType, destValue) || destType.empty())
        return false;

    // The body as sent (members the export reads later, "duration" among them),
    // with the dates in UTC.
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    for (const auto& m : body.GetObject()) {
        const std::string name = text(m.name);
        // The token is the caller's secret; "tenant_id" and "report_id" are the
        // system's to set, and a stored one must never name another tenant.
        if (name == "access_token" || name == "tenant_id" || name == "report_id")
            continue;
        w.Key(m.name.GetString(), m.name.GetStringLength());
        if (name == "date_from")
            w.String(from.c_str(), static_cast<rapidjson::SizeType>(from.size()));
        else if (name == "date_to")
            w.String(to.c_str(), static_cast<rapidjson::SizeType>(to.size()));
        else
            m.value.Accept(w);
    }
    w.EndObject();
    out.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

bool fromUpdateBody(const rapidjson::Value& stored, const rapidjson::Value& body, const std::string& windowsZone,
                    std::string& out)
{
    if (!stored.IsObject() || !body.IsObject())
        return false;
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    for (const char* name : {"date_from", "date_to", "mail_to", "format", "call_status"}) {
        std::string value;
        if (const auto* given = stringMember(body, name)) {
            value = text(*given);
            const std::string n = name;
            if ((n == "date_from" || n == "date_to") && !toUtc(value, windowsZone, value))
                return false;
        } else if (const auto* kept = stringMember(stored, name)) {
            value = text(*kept);
        } else {
            return false;
        }
        const std::string n = name;
        if ((n == "mail_to" && !isSingleAddress(value)) || (n == "format" && !isFileFormat(value)))
            return false;
        writeText(w, name, value);
    }
    std::string type, value;
    if (!pair(member(body, "source"), "source_type", "source_value", type, value) &&
        !pair(member(stored, "source"), "source_type", "source_value", type, value))
        return false;
    writePair(w, "source", "source_type", type, "source_value", value);
    std::int32_t from = 0, to = 0;
    if (durationPair(body, from, to)) {
        w.Key("duration");
        w.StartObject();
        w.Key("duration_from");
        w.Int(from);
        w.Key("duration_to");
        w.Int(to);
        w.EndObject();
    }
    if (!pair(member(body, "destination"), "dest_type", "dest_value", type, value) &&
        !pair(member(stored, "destination"), "dest_type", "dest_value", type, value))
        return false;
    writePair(w, "destination", "dest_type", type, "dest_value", value);
    w.EndObject();
    out.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

} // namespace Vantrel::ReportArgument
