#include "restgateway/RestReply.hpp"

#include "restgateway/JsonWriters.hpp"
#include "restgateway/netlib/Session.hpp"

namespace Vantrel {

const char* toString(RestError error)
{
    switch (error) {
    case RestError::ParameterIncorrect: return "Parameter incorrect";
    case RestError::Restoring: return "Vantrel Is Restoring Now";
    case RestError::SignInFailed: return "Sign in failed";
    case RestError::PasswordTooSimple: return "Password is too simple";
    case RestError::PermissionDenied: return "Permission denied";
    case RestError::InvalidToken: return "Invalid token";
    case RestError::InternalError: return "Internal server error";
    case RestError::NotImplemented: return "Not implemented";
    case RestError::UsageLimitExceeded: return "Usage limit exceeded";
    case RestError::NumberMaskExists: return "DID/CID Number mask already exist";
    case RestError::DomainError: return "Domain error";
    case RestError::DuplicateDomain: return "Duplicate domain";
    case RestError::DatabaseError: return "Database error";
    case RestError::NeedSetDomain: return "Need set domain";
    case RestError::NeedReceptionist: return "Need Create VR Extension First!";
    }
    return "Internal server error";
}

std::optional<RestError> restErrorFromCode(long long code)
{
    static constexpr RestError kAll[] = {
        RestError::ParameterIncorrect, RestError::Restoring,     RestError::SignInFailed,
        RestError::PasswordTooSimple,  RestError::PermissionDenied, RestError::InvalidToken,
        RestError::InternalError,      RestError::UsageLimitExceeded, RestError::NumberMaskExists,
        RestError::DatabaseError,      RestError::DomainError,   RestError::DuplicateDomain,
        RestError::NeedSetDomain,      RestError::NotImplemented,     RestError::NeedReceptionist,
    };
    for (const RestError error : kAll) {
        if (static_cast<long long>(error) == code)
            return error;
    }
    return std::nullopt;
}

std::string errorBody(RestError error)
{
    return "{\"err_code\":\"" + std::to_string(static_cast<int>(error)) + "\",\"msg\":\"" + toString(error) + "\"}";
}

std::string errorBody(RestError error, std::string_view detail)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeJsonText(w, "err_code", std::to_string(static_cast<int>(error)));
    writeJsonText(w, "msg", std::string(toString(error)) + ": " + std::string(detail));
    w.EndObject();
    return buffer.GetString();
}

void refuse(const std::shared_ptr<netlib::Session>& session, RestError error)
{
    const std::string body = errorBody(error);
    session->closeWithHeaders(400, body, {{"Content-Length", std::to_string(body.size())}});
}

void refuse(const std::shared_ptr<netlib::Session>& session, RestError error, std::string_view detail)
{
    const std::string body = errorBody(error, detail);
    session->closeWithHeaders(400, body, {{"Content-Length", std::to_string(body.size())}});
}

void answerError(const std::shared_ptr<netlib::Session>& session, int status, const std::string& body)
{
    session->closeWithHeaders(status, body, {{"Content-Length", std::to_string(body.size())}});
}

void answerJson(const std::shared_ptr<netlib::Session>& session, const std::string& json)
{
    session->closeWithHeaders(200, json, {{"Content-Length", std::to_string(json.size())}});
}

void answerPlain(const std::shared_ptr<netlib::Session>& session, const std::string& text)
{
    session->close(200, text);
}

} // namespace Vantrel
