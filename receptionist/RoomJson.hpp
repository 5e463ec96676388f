#pragma once

#include "receptionist/Records.hpp"

#include <string>

namespace Vantrel::receptionist {

class JSONReader;

/// The JSON texts of the receptionist server: the configuration file, the management
/// documents the gateway sends in `data` (rooms and URL actions) and the documents the
/// retrieve calls answer. A document fails when it is not a JSON object or a required
/// member is missing, not a text, or empty; optional members of another type count as
/// absent. Thread: any thread (stateless).

/// The whole configuration file, compact, members in the file's order.
[[nodiscard]] std::string configurationJson(const JSONReader& reader);

/// "access_token" is never required: the gateway keeps the caller's token to itself and
/// sends the documents without it.

/// A new room from a create document ("virtual_receptionist_number",
/// "virtual_receptionist_password", "name" required). `prompt` is set when the document
/// gives a non-empty one (the caller then makes its disk name).
[[nodiscard]] bool parseCreateDocument(const std::string& data, VantIVR_JSON::IVRRoom& room);

/// What an update document gives; "virtual_receptionist_number" required.
struct UpdateDocument {
    std::string number;
    std::string text; // the document itself, applied by applyUpdateDocument
};
[[nodiscard]] bool parseUpdateDocument(const std::string& data, UpdateDocument& out);
/// Changes `room` with the members the document gives. The prompt is taken only when
/// `takePrompt` (a download URL came with it); true when it was taken.
bool applyUpdateDocument(const UpdateDocument& document, bool takePrompt, VantIVR_JSON::IVRRoom& room);

/// Number, password and name of a full-sync room entry, all required.
struct SyncEntry {
    std::string number;
    std::string password;
    std::string name;
};
[[nodiscard]] bool parseSyncEntry(const std::string& data, SyncEntry& out);

/// A URL-action document: "virtual_receptionist_number", "id", "name", "type",
/// "requesturl", "method" required. Its "status" is taken as a room document's
/// is, so an action created or updated alone can be enabled.
[[nodiscard]] bool parseUrlActionDocument(const std::string& data, VantIVR_JSON::URLAction& out);

/// The retrieve document of a room (no password, loop flag, disk name or tenant).
[[nodiscard]] std::string roomDocument(const VantIVR_JSON::IVRRoom& room);
/// The retrieve document of a URL action of the room `number`.
[[nodiscard]] std::string urlActionDocument(const std::string& number, const VantIVR_JSON::URLAction& action);

/// The request headers as one text: "name:value&" for each, in order.
[[nodiscard]] std::string requestHeadsText(const std::multimap<std::string, std::string>& heads);
/// Headers from such a text: split at each "&" that a header name and ":" follow, each
/// header then at its first ":" (the value keeps any later one and any other "&"); text
/// before the first header is skipped.
[[nodiscard]] std::multimap<std::string, std::string> parseRequestHeads(const std::string& text);

} // namespace Vantrel::receptionist
