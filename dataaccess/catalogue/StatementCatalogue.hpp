#pragma once

#include "dataaccess/catalogue/StatementId.hpp"

#include <span>
#include <string_view>

namespace Vantrel {

/// One named statement: its name (the name it is prepared under on a connection) and its
/// SQL text with positional, cast parameters.
struct Statement {
    StatementId id;
    std::string_view name;
    std::string_view sql;
};

/// The statement with this identifier; every identifier names one.
/// The catalogue is constant data: any thread may read it.
[[nodiscard]] const Statement& statement(StatementId id) noexcept;

/// Every statement, in identifier order.
[[nodiscard]] std::span<const Statement> allStatements() noexcept;

} // namespace Vantrel
