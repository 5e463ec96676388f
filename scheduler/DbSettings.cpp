#include "scheduler/DbSettings.hpp"

#include "common/dbpool/ConnPool.hpp"

#include <cctype>

namespace Vantrel::maintain {

std::string DbSettings::connectionString(const std::string& database) const
{
    return pqxx::ConnPool::buildConnectionString(database, host, port, user, password);
}

bool isPlainDatabaseName(const std::string& name)
{
    // Room for the "_shadow" suffix within PostgreSQL's 63-byte names.
    if (name.empty() || name.size() > 50 || std::isdigit(static_cast<unsigned char>(name[0])) != 0) {
        return false;
    }
    for (const unsigned char c : name) {
        if (std::isalnum(c) == 0 && c != '_') {
            return false;
        }
    }
    return true;
}

} // namespace Vantrel::maintain
