// The number blacklist routes end to end: text order, counters that follow
// the rows, and no message to the PBX, which reads the list itself.

#include "tests/gateway/CallDataFamilyTest.hpp"

namespace Vantrel::e2e {
namespace {

// Drives the blacklist create, destroy and list routes over HTTP and checks replies, stored rows
// and the usage counter together. The helpers build the request bodies, and each test takes fresh
// tenants from newTenant, so its counts start at zero. Rows are read back through storedBlacklist
// on the test's own database connection, the counter through the DAO.
class BlacklistRoutes : public CallDataFamilyTest {
protected:
    // `extra` is raw JSON, further members without a leading comma; the comma is added only when
    // it is not empty. Nothing is escaped here, so a quote inside a description must arrive
    // already escaped.
    static HttpReply add(const std::string& token, const std::string& number, const std::string& extra = {})
    {
        return post("/api/number_blacklist/create",
                    withToken(token, R"("black_number":")" + number + "\"" + (extra.empty() ? "" : "," + extra)));
    }
    static HttpReply remove(const std::string& token, const std::string& number)
    {
        return post("/api/number_blacklist/destroy", withToken(token, R"("black_number":")" + number + "\""));
    }
};

TEST_F(BlacklistRoutes, listedInTextOrderAndCounted)
{
    std::string tenant;
    const auto token = newTenant(tenant);
    const auto empty = get("/api/number_blacklist/list?access_token=" + token + "&pagination=1");
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, R"({"page_count":0,"pagination":1,"pagesize":100,"sort_by":"DEFAULT","count":0,)"
                          R"("black_numbers":[]})");

    // Stored as 200, 1000, AB12cd but listed as 1000, 200, AB12cd: as text "1" sorts before "2",
    // while as numbers 200 would come first.
    ASSERT_EQ(add(token, "200", R"("description":"robot, \"urgent\"")").status, 200);
    ASSERT_EQ(add(token, "1000").status, 200);
    ASSERT_EQ(add(token, "AB12cd", R"("description":"x")").status, 200);
    // The duplicate must be refused without being counted, so four adds leave the counter at 3.
    expectRefusal(add(token, "200"), RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::blacklist), 3U);

    const auto listed = get("/api/number_blacklist/list?access_token=" + token + "&pagination=1&pagesize=2");
    ASSERT_EQ(listed.status, 200);
    // Three rows at two per page make two pages; "count" is the rows on this page, not the total.
    EXPECT_EQ(listed.body, R"({"page_count":2,"pagination":1,"pagesize":2,"sort_by":"DEFAULT","count":2,)"
                           R"("black_numbers":[{"black_number":"1000","description":""},)"
                           R"({"black_number":"200","description":"robot, \"urgent\""}]})");
    EXPECT_EQ(listed.header("Content-Length"), std::to_string(listed.body.size()));
    // Page 9 lies past the end and is answered with the last page, whose single row is AB12cd.
    const auto last = parse(get("/api/number_blacklist/list?access_token=" + token + "&pagination=9&pagesize=2"));
    EXPECT_EQ(std::string(last["black_numbers"][0]["black_number"].GetString()), "AB12cd");
    expectRefusal(get("/api/number_blacklist/list?access_token=" + token + "&pagination=0"),
                  RestError::DatabaseError);

    ASSERT_EQ(remove(token, "200").status, 200);
    EXPECT_EQ(counter(tenant, &PrivateUsage::blacklist), 2U);
    // Once gone, and never there: refused, the counter stays.
    expectRefusal(remove(token, "200"), RestError::DatabaseError);
    expectRefusal(remove(token, "12"), RestError::DatabaseError);
    EXPECT_EQ(counter(tenant, &PrivateUsage::blacklist), 2U);
    EXPECT_EQ(storedBlacklist(tenant).size(), 2U);
    // toldPbx counts only methods starting with "Billing" or "CallSession", so messages sent for
    // the new tenant do not disturb the zero.
    EXPECT_EQ(toldPbx(), 0) << "the PBX reads the blacklist itself";
}

TEST_F(BlacklistRoutes, tenantsKeepTheirOwnLists)
{
    std::string one;
    std::string two;
    const auto oneToken = newTenant(one);
    const auto twoToken = newTenant(two);
    ASSERT_EQ(add(oneToken, "555").status, 200);
    ASSERT_EQ(add(twoToken, "555").status, 200) << "the same number in another tenant";
    ASSERT_EQ(remove(twoToken, "555").status, 200);
    // A delete keyed on the number alone would have emptied both lists.
    EXPECT_EQ(storedBlacklist(one).size(), 1U);
    EXPECT_TRUE(storedBlacklist(two).empty());
    expectRefusal(remove(twoToken, "555"), RestError::DatabaseError);
    EXPECT_EQ(counter(one, &PrivateUsage::blacklist), 1U);
    EXPECT_EQ(counter(two, &PrivateUsage::blacklist), 0U);
}

} // namespace
} // namespace Vantrel::e2e
