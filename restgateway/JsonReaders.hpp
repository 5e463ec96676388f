#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>

namespace netlib {
class Session;
}

namespace Vantrel {

/// Readers of REST input. Each fills its target and answers true, or answers
/// the exchange with 400 {"err_code":"1040001","msg":"Parameter incorrect"}
/// (when it is still open) and answers false; the handler then returns at once.
/// "optional" means a missing member or parameter is accepted and leaves the
/// target as it was. Texts are at most kMaxText bytes and are taken up to their
/// first NUL. Numbers must be JSON integers of the target's range (5.0, 1e3 and
/// -1 are not unsigned integers). A value that is not an object is refused.
/// Thread: any thread.
inline constexpr std::size_t kMaxText = 128;
/// Objects and arrays of a body nest at most this deep.
inline constexpr std::size_t kMaxJsonDepth = 32;
using SessionPtr = std::shared_ptr<netlib::Session>;

/// True when the body is one JSON value whose root is an object, nested at most
/// kMaxJsonDepth deep.
[[nodiscard]] bool parseJsonBody(const SessionPtr& session, const std::string& body, rapidjson::Document& doc);
[[nodiscard]] bool hasJsonMember(const rapidjson::Value& object, const char* name);

[[nodiscard]] bool readJsonString(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                                  std::string& out, bool optional = false);
[[nodiscard]] bool readJsonStringFrom(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                                      std::string& out, bool optional = false);
/// Any unsigned 32-bit integer; its low 16 bits are stored.
[[nodiscard]] bool readJsonUint16(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                                  std::uint16_t& out);
[[nodiscard]] bool readJsonUint(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                                std::uint32_t& out, bool optional = false);
[[nodiscard]] bool readJsonInt(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                               std::int32_t& out);
/// An unsigned integer kept in a signed 32-bit column: 0 to 2^31 - 1, so that a larger
/// one is refused rather than stored negative.
[[nodiscard]] bool readJsonStoredUint(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                                      std::int32_t& out, bool optional = false);
[[nodiscard]] bool readJsonBool(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                                bool& out, bool optional = false);
/// Optional member "auto_answer_alert_info_header"; low 16 bits stored.
[[nodiscard]] bool readAutoAnswerAlertInfoHeader(const SessionPtr& session, const rapidjson::Value& object,
                                                 std::uint16_t& out);
[[nodiscard]] bool readJsonBoolFrom(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                                    bool& out);
[[nodiscard]] bool readJsonUintFrom(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                                    std::uint32_t& out);
/// Optional member "max_voicemail_quota", an unsigned 64-bit integer.
[[nodiscard]] bool readMaxVoicemailQuota(const SessionPtr& session, const rapidjson::Value& object,
                                         std::uint64_t& out);
/// With `optional`, a missing member or one of another kind is accepted unchanged.
[[nodiscard]] bool readJsonInt32From(const SessionPtr& session, const rapidjson::Value& object, const char* name,
                                     std::int32_t& out, bool optional = false);

/// Query parameters, names matched without regard to case.
[[nodiscard]] bool readQueryText(const SessionPtr& session, const std::string& name, std::string& out,
                                 bool optional);
[[nodiscard]] bool readQueryString(const SessionPtr& session, const std::string& name, std::string& out);
/// A value that is not a number, or does not fit 32 bits, reads as 0.
[[nodiscard]] bool readQueryUint(const SessionPtr& session, const std::string& name, std::uint32_t& out,
                                 bool optional);

} // namespace Vantrel
