#pragma once

#include "dataaccess/records/ExtensionRecord.hpp"
#include "dataaccess/records/TenantObjects.hpp"
#include "restgateway/JsonReaders.hpp"

#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace Vantrel {


/// The extension document of the extension routes: reading it into an
/// ExtensionRecord for create and update, and writing it for show. Readers
/// answer the refusal themselves (1040001; 1050001 when a password cannot be
/// put into its stored form) and return false; nothing is stored then.
/// Passwords travel in clear in the document and are held in their stored form
/// in the record.
/// Thread: any thread.
namespace ExtensionDocument {

/// Create: the whole document in its order into `rec`, which holds the defaults.
[[nodiscard]] bool readCreate(const SessionPtr& session, const rapidjson::Value& body, ExtensionRecord& rec);

/// What an update may change, by the caller's rights.
struct UpdateRights {
    bool password = true;        ///< "password" is read; otherwise ignored
    bool enableExtension = true; ///< "enable_extension" is read; otherwise ignored
};
/// Update: the members present, over the stored record, setting its change flags.
[[nodiscard]] bool readUpdate(const SessionPtr& session, const rapidjson::Value& body, UpdateRights rights,
                              ExtensionRecord& rec);

/// Show: the whole document. `groups` are the extension's groups by name,
/// `rates` the tenant's billing rates by name; passwords are decrypted.
[[nodiscard]] std::string write(const ExtensionRecord& rec, const TenantInfo& tenant,
                                const std::vector<ExtensionGroupSummary>& groups,
                                const std::vector<TariffRecord>& rates);

} // namespace ExtensionDocument
} // namespace Vantrel
