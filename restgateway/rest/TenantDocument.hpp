#pragma once

#include "common/records/TenantInfo.hpp"
#include "restgateway/JsonReaders.hpp"

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace Vantrel {

/// The tenant document of the account routes: reading it into a TenantInfo for
/// create and update, and writing it for show. Readers answer the refusal
/// themselves and return false (1040001, or 1041003 for a weak password).
/// Passwords are turned into their stored forms as they are read: the sign-in
/// password through PasswordHash, the SMTP and push passwords through the
/// stored-password cipher; a text longer than the cipher can hold is refused.
/// Thread: any thread.
namespace TenantDocument {

/// Create, before the token check: "username" (not reserved, valid name),
/// "enabled", "password" (strong).
[[nodiscard]] bool readCreateHead(const SessionPtr& session, const rapidjson::Value& body, TenantInfo& rec);
/// Create, after the token check: "profile", "office_hours", "capability", "mail_server".
[[nodiscard]] bool readCreateParts(const SessionPtr& session, const rapidjson::Value& body, TenantInfo& rec);
/// Create: "quota" and "cdr".
[[nodiscard]] bool readCreateQuotaAndCdr(const SessionPtr& session, const rapidjson::Value& body, TenantInfo& rec);
/// Update over the stored record; `administrator` also reads "enabled", "capability" and "quota".
[[nodiscard]] bool readUpdate(const SessionPtr& session, const rapidjson::Value& body, bool administrator,
                              TenantInfo& rec);
/// The document of show; "used_voicemail_quota" is `usedVoicemail`.
[[nodiscard]] std::string write(const TenantInfo& rec, std::uint64_t usedVoicemail);
/// The same into `out` (replaced), reusing the room it already has.
void write(const TenantInfo& rec, std::uint64_t usedVoicemail, std::string& out);

/// True when `name` lower-cased is "admin" or "built_in_server".
[[nodiscard]] bool isReservedName(const std::string& name);

} // namespace TenantDocument
} // namespace Vantrel
