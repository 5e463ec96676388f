/*
 * Checks the objects that belong to no tenant (conference and media servers, settings, transports,
 * usage counts), and how list paging and an exhausted pool answer. The tests share one database
 * that starts with seed rows, and some expectations rest on those rows, such as the exact number
 * of settings. A test that adds rows of these kinds can therefore affect the others.
 */
#include "dataaccess/persistence/tests/PersistenceFixture.hpp"

#include <climits>


namespace Vantrel::testing {
namespace {

using R = PersistenceResult;

class SystemObjectsTest : public PersistenceTest {};

TEST_F(SystemObjectsTest, confServerLifecycle)
{
    ConfServerRecord rec;
    rec.name = "conf-a";
    rec.ipv4 = "10.0.0.5";
    rec.port = 9000;
    rec.maxRooms = 12;
    rec.maxParticipants = 120;
    ASSERT_EQ(mDb->createConfServer(rec), R::Ok);
    // The same record a second time is refused, since a conference server's name must be unique.
    EXPECT_EQ(mDb->createConfServer(rec), R::DbError);

    ConfServerRecord got;
    ASSERT_EQ(mDb->retrieveConfServer("conf-a", got), R::Ok);
    EXPECT_EQ(got.name, "conf-a");
    EXPECT_EQ(got.ipv4, "10.0.0.5");
    EXPECT_EQ(got.ipv6, "");
    EXPECT_EQ(got.port, 9000u);
    EXPECT_EQ(got.maxParticipants, 120u);

    ConfServerRecord changed = rec;
    // The record carries another name, but the server is still found as "conf-a" afterwards: the
    // name argument picks the row and the record's name is not written.
    changed.name = "other-name";
    changed.port = 9100;
    ASSERT_EQ(mDb->updateConfServer("conf-a", changed), R::Ok);
    ASSERT_EQ(mDb->retrieveConfServer("conf-a", got), R::Ok);
    EXPECT_EQ(got.port, 9100u);

    // Starting at 99 shows that the call really stores 0 and does not merely leave the variable
    // alone.
    std::uint32_t rooms = 99;
    EXPECT_EQ(mDb->retrieveConfServerRoomNumber("conf-a", rooms), R::Ok);
    EXPECT_EQ(rooms, 0u);

    ASSERT_EQ(mDb->deleteConfServer("conf-a"), R::Ok);
    ConfServerRecord untouched;
    untouched.ipv4 = "keep";
    EXPECT_EQ(mDb->retrieveConfServer("conf-a", untouched), R::DbError);
    EXPECT_EQ(untouched.ipv4, "keep");
}

TEST_F(SystemObjectsTest, missingMediaServerIsNotFound)
{
    MediaServerRecord got;
    EXPECT_EQ(mDb->retrieveMediaServer("nope", got), R::NotFound);
    ASSERT_EQ(mDb->retrieveMediaServer("BUILT_IN_SERVER", got), R::Ok);
    EXPECT_EQ(got.type, 1);
    EXPECT_EQ(got.port, 8896u);
}

TEST_F(SystemObjectsTest, settingsUpdateIsAllOrNothing)
{
    std::map<std::string, std::string> settings;
    ASSERT_EQ(mDb->retrieveSettings(settings), R::Ok);
    // The exact count holds only while no test adds a setting; the update with an unknown key
    // further down does not add one.
    EXPECT_EQ(settings.size(), 46u);
    EXPECT_EQ(settings.at("pick_held_call_prefix"), "##");

    // The third entry in key order carries bytes the UTF-8 database refuses.
    std::map<std::string, std::string> update{{"a_first", "x"},
                                              {"dial_code", "*9"},
                                              {"log_level", "DE\xff" "BUG"}};
    // Keys are taken in map order, so "dial_code" comes before the failing "log_level", and only a
    // rollback leaves it empty. The literal is split after \xff because the B would otherwise be
    // read as another hex digit.
    EXPECT_EQ(mDb->updateSetting(update), R::DbError);
    // The map must be emptied before the second read, because retrieveSettings does not overwrite
    // entries that are already in it.
    settings.clear();
    ASSERT_EQ(mDb->retrieveSettings(settings), R::Ok);
    EXPECT_EQ(settings.at("dial_code"), "");

    // An unknown key does not fail the update; it is passed over and no row is created for it.
    ASSERT_EQ(mDb->updateSetting({{"dial_code", "*9"}, {"not_a_key", "1"}}), R::Ok);
    std::map<std::string, std::string> kept{{"dial_code", "old"}};
    ASSERT_EQ(mDb->retrieveSettings(kept), R::Ok);
    // The stored value is now "*9", but the entry the caller put in beforehand wins.
    EXPECT_EQ(kept.at("dial_code"), "old");
    EXPECT_EQ(kept.count("not_a_key"), 0u);
    EXPECT_EQ(mDb->updateSetting({}), R::Ok);
}

TEST_F(SystemObjectsTest, transportKeysPageInProtocolOrder)
{
    for (auto [proto, port] : {std::pair{"UDP", 5060}, {"TCP", 5060}, {"TLS", 5061}}) {
        TransportInfo t;
        t.protocol = proto;
        t.port = port;
        t.verification = "NONE";
        t.status = true;
        ASSERT_EQ(mDb->createTransport(t), R::Ok);
    }
    int sort = 0;
    // Seven placeholder entries show that the call replaces the list instead of appending to it.
    std::vector<TransportKey> keys(7);
    ASSERT_EQ(mDb->listTransportKeys(1, 2, sort, keys), R::Ok);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].protocol, "TCP");
    EXPECT_EQ(keys[1].protocol, "TLS");
    // Pages count from 1, so page 2 of size 2 skips (2 - 1) * 2 = 2 keys, TCP and TLS, and leaves
    // UDP. Page 3 skips 4 of the 3 keys and answers Ok with an empty list.
    ASSERT_EQ(mDb->listTransportKeys(2, 2, sort, keys), R::Ok);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].protocol, "UDP");
    ASSERT_EQ(mDb->listTransportKeys(3, 2, sort, keys), R::Ok);
    EXPECT_TRUE(keys.empty());

    TransportInfo got;
    ASSERT_EQ(mDb->retrieveTransport({"TLS", 5061, 0}, got), R::Ok);
    EXPECT_TRUE(got.status);
    EXPECT_EQ(got.port, 5061);
    EXPECT_EQ(mDb->deleteTransport({"TLS", 5061, 0}), R::Ok);
    EXPECT_EQ(mDb->retrieveTransport({"TLS", 5061, 0}, got), R::DbError);
}

struct PagingCase {
    const char* label;
    int page;
    int size;
    int sort;
    PersistenceResult expected;
};

// googletest prints a parameter through this operator, so a failure shows the case's label and not
// its raw bytes.
std::ostream& operator<<(std::ostream& os, const PagingCase& c)
{
    return os << c.label;
}

class PagingTest : public PersistenceTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(PagingTest, listAnswersWithTheCodeOfItsArguments)
{
    const auto& c = GetParam();
    int sort = c.sort;
    std::vector<std::string> out{"stale"};
    EXPECT_EQ(mDb->listMediaServerNames(c.page, c.size, sort, out), c.expected);
    // Only "pastTheEnd" gets here: it skips (5 - 1) * 10 = 40 names, and the "stale" entry must be
    // gone even though no row was found.
    if (c.expected == R::Ok && c.page > 1) {
        EXPECT_TRUE(out.empty());
    }
}

// The labels become part of the test names, so they must be unique and free of spaces and
// punctuation. "pageZero" gives an offset of (0 - 1) * 100 = -100, which has to be refused.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PagingTest,
    ::testing::Values(PagingCase{"firstPage", 1, 10, 0, R::Ok},
                      PagingCase{"pastTheEnd", 5, 10, 0, R::Ok},
                      PagingCase{"pageZero", 0, 100, 0, R::DbError},
                      // (page - 1) * size of 2^32 and 2^32 + 4: never the first pages again.
                      PagingCase{"offsetOfTwoToThe32", 1073741825, 4, 0, R::DbError},
                      PagingCase{"offsetJustPastTwoToThe32", 1073741826, 4, 0, R::DbError},
                      // INT_MAX * (INT_MIN - 1) = 1 - 2^62, which is 1 in 32 bits.
                      PagingCase{"negativeOffsetOfOneInLowBits", INT_MIN, INT_MAX, 0, R::DbError},
                      PagingCase{"badSort", 1, 10, 1, R::DbError},
                      PagingCase{"negativeSort", 1, 10, -1, R::DbError}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SystemObjectsTest, publicUsageCountsTheSeedRows)
{
    PublicUsage u;
    ASSERT_EQ(mDb->retrievePublicUsage(u), R::Ok);
    // These are lower bounds because other tests can add rows to the same database.
    EXPECT_GE(u.tenants, 1u);
    EXPECT_GE(u.mediaServers, 1u);
    EXPECT_GE(u.confServers, 1u);
}

// With every connection held, one more call fails at once with 201 instead of waiting.
TEST_F(SystemObjectsTest, fullPoolRefusesAtOnce)
{
    struct Exposed : Persistence {
        using Persistence::pool;
    };
    Exposed db;
    ASSERT_EQ(db.init(settingsFor(1, 1)), 0);
    {
        // The pool's single connection is held until this block ends. Its release at the closing
        // brace is what lets the last call succeed.
        auto held = db.pool()->acquire();
        std::map<std::string, std::string> settings;
        EXPECT_EQ(db.retrieveSettings(settings), R::DbError);
        EXPECT_TRUE(settings.empty());
    }
    std::map<std::string, std::string> settings;
    EXPECT_EQ(db.retrieveSettings(settings), R::Ok);
}

} // namespace
} // namespace Vantrel::testing
