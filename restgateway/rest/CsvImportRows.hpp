#pragma once

#include "restgateway/rest/NumberMask.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Vantrel {

/// One kind of the CSV transfer routes: its request name, downloads folder,
/// file stem and the kind numbers of the data-access object.
struct CsvKind {
    const char* name;       ///< "import_type" / "export_type", compared exactly
    const char* folder;     ///< under "../data/downloads/"
    const char* stem;       ///< file name part after the tenant
    int importNumber;
    int exportNumber;
};

/// The kind named exactly `name`, or null.
[[nodiscard]] const CsvKind* findCsvKind(const std::string& name);

/// What the row checks need to know about the importing tenant.
struct CsvImportContext {
    std::string tenant;
    /// The system tenant may offer trunks to every tenant; no one else may.
    bool systemTenant = false;
    /// True when the tenant may route over the trunk `id` (its own or a global
    /// system trunk).
    std::function<bool(const std::string& id)> trunkUsable;
    /// The inbound rules of every tenant, for the number mask check; each
    /// accepted row's mask is added, so rows of one file are kept apart too.
    std::vector<StoredMask> inboundMasks;
    /// True when the trunk `id` is shared (no registration, or global), which
    /// makes its rules' masks subject to the check.
    std::function<bool(const std::string& id)> trunkShared;
};

/// Where a file failed: the line its record starts on (the header is line 1),
/// the column (1-based; 0 for the record as a whole) and why.
struct CsvRowFault {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string reason;
};

enum class CsvCheckResult {
    Ok,
    BadRow,     ///< a record fails a check of its kind's create route
    Unreadable, ///< the input cannot be read or the output not written
    NoKey,      ///< a clear password could not be encrypted: no key
};

/// Reads `input` with the reader that feeds the database import, checks every
/// record as its kind's create route checks a request, puts clear passwords
/// into their stored form, and writes the records (header first) to `output`
/// for the import. `rows` is the number of records written after the header,
/// which is what the import stores. Reading ends at the first empty line, as
/// the import's does.
/// Thread: any thread; the context's callbacks are called on it.
[[nodiscard]] CsvCheckResult checkImportFile(const CsvKind& kind, const std::string& input, const std::string& output,
                                             CsvImportContext& context, std::size_t& rows, CsvRowFault& fault);

} // namespace Vantrel
