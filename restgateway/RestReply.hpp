#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace netlib {
class Session;
}

namespace Vantrel {

/// Error codes of the REST answers; the values are part of the API.
enum class [[nodiscard]] RestError : int {
    ParameterIncorrect = 1040001,
    Restoring = 1040003,
    SignInFailed = 1041002,
    PasswordTooSimple = 1041003,
    PermissionDenied = 1043001,
    InvalidToken = 1043002,
    InternalError = 1050001,
    NotImplemented = 1050003,
    UsageLimitExceeded = 1050004,
    DomainError = 1050005,
    DuplicateDomain = 1050006,
    NumberMaskExists = 1050007,
    DatabaseError = 2050001,
    NeedSetDomain = 3042001,
    NeedReceptionist = 6044002,
};

/// The error whose value is `code`, or nothing when no error has it.
[[nodiscard]] std::optional<RestError> restErrorFromCode(long long code);
/// The error's message text, e.g. "Invalid token".
[[nodiscard]] const char* toString(RestError error);
/// The error object {"err_code":"<code>","msg":"<text>"}, compact.
[[nodiscard]] std::string errorBody(RestError error);
/// The same object with "msg" as "<text>: <detail>", for a refusal that must say which
/// value it refused; `detail` is escaped as JSON text.
[[nodiscard]] std::string errorBody(RestError error, std::string_view detail);

/// Refusal: 400 with the error object and an explicit "Content-Length".
void refuse(const std::shared_ptr<netlib::Session>& session, RestError error);
/// Refusal whose message names what was refused (errorBody with `detail`).
void refuse(const std::shared_ptr<netlib::Session>& session, RestError error, std::string_view detail);
/// Error answer with another status (500 and the like), with "Content-Length".
void answerError(const std::shared_ptr<netlib::Session>& session, int status, const std::string& body);
/// JSON answer: 200 with the document and an explicit "Content-Length".
void answerJson(const std::shared_ptr<netlib::Session>& session, const std::string& json);
/// Plain answer: 200 through the session's plain close, with
/// "Access-Control-Allow-Origin: *"; `text` is empty or a fixed text.
void answerPlain(const std::shared_ptr<netlib::Session>& session, const std::string& text = {});

} // namespace Vantrel
