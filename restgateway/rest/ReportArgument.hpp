#pragma once

#include <rapidjson/document.h>

#include <string>

namespace Vantrel {

/// The argument object of a call-report definition: what create stores and
/// update rewrites, with the client's local dates taken to UTC in the tenant's
/// Windows zone. Pure functions; any thread.
namespace ReportArgument {

/// One mail address as far as the report mail needs: no CR, LF or "," that
/// would add a header line or a second recipient. Empty passes (no mail).
[[nodiscard]] bool isSingleAddress(const std::string& text);
/// A file name suffix of 1 to 8 ASCII letters and digits.
[[nodiscard]] bool isFileFormat(const std::string& text);

/// A client's local "yyyy-MM-dd'T'HH:mm" (ICU's lenient parse) in `windowsZone`
/// as the UTC text "yyyy-MM-dd HH:mm:ss"; false for an unknown zone or text.
[[nodiscard]] bool toUtc(const std::string& local, const std::string& windowsZone, std::string& out);

/// The stored argument of a new definition made from the create body: every
/// member but "access_token", "tenant_id" and "report_id", the dates in UTC. False when a required member
/// is absent, of the wrong type, longer than 128 bytes, an empty "call_status",
/// "source_type" or "dest_type", a bad "mail_to" or "format", or a date that
/// does not convert.
[[nodiscard]] bool fromCreateBody(const rapidjson::Value& body, const std::string& windowsZone, std::string& out);

/// The rewritten argument of an update: each member from the body when given in
/// the right type, else the stored one; a pair ("source", "destination") only
/// whole; "duration" only when the body gives it, so a stored one is dropped
/// otherwise. False when the stored argument lacks a member it falls back on,
/// or a given date, "mail_to" or "format" is refused as at create.
[[nodiscard]] bool fromUpdateBody(const rapidjson::Value& stored, const rapidjson::Value& body,
                                  const std::string& windowsZone, std::string& out);

} // namespace ReportArgument
} // namespace Vantrel
