#pragma once

#include "common/dbpool/testing/PgTestDatabase.hpp"

#include <string>

namespace Vantrel::test {

/// While it lives, database `database` of `server` refuses new connections and those open
/// to it are ended, as a database server that went away would to this database alone
/// (other test processes keep theirs): every statement the code under test tries fails,
/// so a read that still answers ran no SQL. `sparedBackend` (a connection's backend pid)
/// stays open, for a fixture that checks rows meanwhile.
/// Thread: the test's.
class DatabaseRefusing {
public:
    DatabaseRefusing(vt::testing::PgServer server, std::string database, int sparedBackend = 0);
    ~DatabaseRefusing();
    DatabaseRefusing(const DatabaseRefusing&) = delete;
    DatabaseRefusing& operator=(const DatabaseRefusing&) = delete;

    /// True once no connection to the database but the spared one is left.
    [[nodiscard]] bool refused() const { return mRefused; }

private:
    void allow(bool yes) const;

    vt::testing::PgServer mServer;
    std::string mDatabase;
    int mSpared;
    bool mRefused = false;
};

} // namespace Vantrel::test
