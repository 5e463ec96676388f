#include "restgateway/rest/RuleDocument.hpp"

#include "restgateway/RestReply.hpp"

namespace Vantrel::RuleDocument {

bool readTextArray(const SessionPtr& session, const rapidjson::Value& body, const char* name,
                   std::vector<std::string>& out, bool& present)
{
    out.clear();
    const auto it = body.FindMember(name);
    present = it != body.MemberEnd();
    if (!present)
        return true;
    bool ok = it->value.IsArray();
    if (ok) {
        for (const auto& item : it->value.GetArray()) {
            if (!item.IsString() || item.GetStringLength() > kMaxText) {
                ok = false;
                break;
            }
            out.emplace_back(item.GetString(), item.GetStringLength());
        }
    }
    if (!ok) {
        out.clear();
        refuse(session, RestError::ParameterIncorrect);
    }
    return ok;
}

std::string joinIdentifiers(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) {
        out += item;
        out += ';';
    }
    return out;
}

std::vector<std::string> splitKeepingEmpty(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(';', from);
        if (at == std::string::npos) {
            out.push_back(text.substr(from));
            return out;
        }
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

} // namespace Vantrel::RuleDocument
