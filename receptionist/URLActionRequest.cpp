#include "receptionist/URLActionRequest.hpp"

#include "receptionist/TextUtil.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace Vantrel::receptionist {

bool isPostAction(const VantIVR_JSON::URLAction& action)
{
    std::string method = action.method;
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return method == "post";
}

std::string urlActionGetUrl(const VantIVR_JSON::URLAction& action, const URLActionCall& call, bool forLog)
{
    std::vector<std::pair<const char*, std::string>> parameters;
    parameters.emplace_back("from", call.from);
    if (!action.username.empty()) {
        parameters.emplace_back("username", action.username);
    }
    if (!action.password.empty() && !forLog) {
        parameters.emplace_back("password", action.password);
    }
    parameters.emplace_back("to", call.to);
    parameters.emplace_back("input", call.input);
    parameters.emplace_back("from_name", call.fromName);
    parameters.emplace_back("account_name", call.accountName);
    // The configured address itself is the tenant's: only its spaces and high bytes,
    // which no URL may carry raw, are escaped.
    std::string url = urlEncode(action.requestUrl);
    url += action.requestUrl.find('?') == std::string::npos ? '?' : '&';
    bool first = true;
    for (const auto& [name, value] : parameters) {
        if (!first) {
            url += '&';
        }
        first = false;
        url += name;
        url += '=';
        url += urlEncodeValue(value);
    }
    return url;
}

std::string urlActionPostBody(const VantIVR_JSON::URLAction& action, const URLActionCall& call, bool forLog)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    const auto member = [&](const char* name, const std::string& value) {
        writer.Key(name);
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    };
    writer.StartObject();
    member("from", call.from);
    member("to", call.to);
    member("input", call.input);
    member("from_name", call.fromName);
    member("account_name", call.accountName);
    member("username", action.username);
    if (!forLog) {
        member("password", action.password);
    }
    writer.EndObject();
    return buffer.GetString();
}

URLActionReply parseUrlActionReply(const std::string& body)
{
    URLActionReply reply;
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    if (document.HasParseError() || !document.IsObject()) {
        return reply;
    }
    const auto status = document.FindMember("status_code");
    if (status == document.MemberEnd()) {
        return reply;
    }
    const auto& code = status->value;
    if (code.IsNumber() && !(code.IsInt64() && code.GetInt64() == 200)) {
        return reply;
    }
    if (code.IsString() && std::string(code.GetString(), code.GetStringLength()) != "200") {
        return reply;
    }
    const auto action = document.FindMember("action");
    if (action == document.MemberEnd() || !action->value.IsString() || action->value.GetStringLength() == 0) {
        return reply;
    }
    reply.action.assign(action->value.GetString(), action->value.GetStringLength());
    const auto destination = document.FindMember("destination");
    if (destination != document.MemberEnd() && destination->value.IsString()) {
        reply.destination.assign(destination->value.GetString(), destination->value.GetStringLength());
    }
    reply.valid = true;
    return reply;
}

} // namespace Vantrel::receptionist
