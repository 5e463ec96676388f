#include "common/redis/Connection.hpp"
#include "common/redis/Exceptions.hpp"
#include "common/redis/SinglyPool.hpp"
#include "common/redis/testing/RedisTestEnv.hpp"
#include "common/redis/testing/SilentServer.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rediscpp {
namespace {

constexpr int kTestDatabase = 9;

class RedisClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto endpoint = vt::test::redisEndpoint(kTestDatabase);
        if (!endpoint)
            GTEST_SKIP() << "VT_REDIS_PORT not set";
        mEndpoint = *endpoint;
        mConnection = std::make_unique<Connection>(mEndpoint);
        mKey = vt::test::uniqueName("client");
    }

    void TearDown() override
    {
        if (mConnection && mConnection->isHealthy())
            (void)mConnection->execute(Command("DEL").arg(mKey));
    }

    Reply run(const std::vector<std::string>& words)
    {
        Command command(words.front());
        for (std::size_t i = 1; i < words.size(); ++i)
            command.arg(words[i] == "$KEY" ? mKey : words[i]);
        return mConnection->execute(command);
    }

    /// The test server's settings, pointed at a server that never answers, without AUTH.
    Endpoint silentEndpoint(const vt::test::SilentServer& silent, std::chrono::milliseconds limit) const
    {
        Endpoint endpoint = mEndpoint;
        endpoint.port = silent.port();
        endpoint.database = 0;
        endpoint.password.clear(); // an AUTH would already wait for the silent server
        endpoint.commandTimeout = limit;
        return endpoint;
    }

    Endpoint mEndpoint;
    std::unique_ptr<Connection> mConnection;
    std::string mKey;
};

struct ReplyCase {
    const char* name;
    std::vector<std::vector<std::string>> setUp;
    std::vector<std::string> command;
    ReplyType type;
};

std::ostream& operator<<(std::ostream& os, const ReplyCase& c) { return os << c.name; }

class ReplyTypeTest : public RedisClientTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTypeTest, comesBackWithItsProtocolType)
{
    for (const auto& words : GetParam().setUp)
        (void)run(words);
    const Reply reply = run(GetParam().command);
    EXPECT_EQ(reply.type(), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTypeTest,
    ::testing::Values(
        ReplyCase{"string", {{"SET", "$KEY", "v"}}, {"GET", "$KEY"}, ReplyType::String},
        ReplyCase{"array", {{"HSET", "$KEY", "0", "a"}}, {"HMGET", "$KEY", "0", "1"}, ReplyType::Array},
        ReplyCase{"integer", {}, {"INCR", "$KEY"}, ReplyType::Integer},
        ReplyCase{"nil", {}, {"GET", "$KEY"}, ReplyType::Nil},
        ReplyCase{"status", {}, {"HMSET", "$KEY", "0", "a"}, ReplyType::Status},
        ReplyCase{"errorOfWrongType", {{"SADD", "$KEY", "m"}}, {"HGET", "$KEY", "0"}, ReplyType::Error},
        ReplyCase{"errorOfUnknownCommand", {}, {"NOSUCHCOMMAND"}, ReplyType::Error}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RedisClientTest, argumentsTravelByteForByte)
{
    const std::string value("a\0b \"q\" @:;\xff", 12);
    ASSERT_TRUE(mConnection->execute(Command("SET").arg(mKey).arg(value)).isOk());
    EXPECT_EQ(mConnection->execute(Command("GET").arg(mKey)).str(), value);
    ASSERT_TRUE(mConnection->execute(Command("SET").arg(mKey).arg(std::string())).isOk());
    const Reply empty = mConnection->execute(Command("GET").arg(mKey));
    EXPECT_TRUE(empty.isString());
    EXPECT_EQ(empty.str(), "");
}

TEST_F(RedisClientTest, hmgetOfAMissingKeyHasOnlyNils)
{
    Command command("HMGET");
    command.arg(mKey);
    for (int i = 0; i < 7; ++i)
        command.arg(std::int32_t{i});
    const Reply reply = mConnection->execute(command);
    ASSERT_TRUE(reply.isArray());
    EXPECT_EQ(reply.size(), 7u);
    EXPECT_EQ(reply.nonNilCount(), 0u);
    EXPECT_EQ(reply.element(0).str(), "");
    EXPECT_THROW((void)reply.element(7), Failure);
}

TEST_F(RedisClientTest, elementsOutliveTheReplyTheyCameFrom)
{
    ASSERT_TRUE(mConnection->execute(Command("HMSET").arg(mKey).arg("0").arg("zero").arg("1").arg("one")).isOk());
    std::optional<Reply> kept;
    {
        const Reply reply = mConnection->execute(Command("HMGET").arg(mKey).arg("0").arg("1"));
        kept = reply.element(1);
    }
    EXPECT_EQ(kept->str(), "one");
}

TEST_F(RedisClientTest, aHeldReplyKeepsItsTextWhileLaterCommandsRun)
{
    ASSERT_TRUE(mConnection->execute(Command("SET").arg(mKey).arg("first")).isOk());
    const Reply held = mConnection->execute(Command("GET").arg(mKey));
    const std::string_view view = held.view();
    for (const char* next : {"second", "third-and-longer"}) {
        ASSERT_TRUE(mConnection->execute(Command("SET").arg(mKey).arg(next)).isOk());
        EXPECT_EQ(mConnection->execute(Command("GET").arg(mKey)).str(), next);
    }
    EXPECT_EQ(held.str(), "first");
    EXPECT_EQ(view, "first");
}

TEST_F(RedisClientTest, aReplyLargerThanOneReadArrivesWhole)
{
    std::string big(3 * 1024 * 1024 + 7, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4099)
        big[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(mConnection->execute(Command("HMSET").arg(mKey).arg("0").arg(big).arg("1").arg("after")).isOk());
    const Reply reply = mConnection->execute(Command("HMGET").arg(mKey).arg("0").arg("1").arg("2"));
    ASSERT_TRUE(reply.isArray());
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_TRUE(reply.stringElement(0) == std::string_view(big));
    EXPECT_EQ(reply.stringElement(1), std::optional<std::string_view>("after"));
    EXPECT_TRUE(reply.element(2).isNil());
    EXPECT_TRUE(mConnection->execute(Command("PING")).type() == ReplyType::Status);
}

TEST_F(RedisClientTest, aPipelineAnswersEveryCommandInOrder)
{
    // Replies of mixed types and sizes, one of them larger than a read, one an error in
    // the middle: each reply stays the one of its own command, and the connection stays
    // in step for the next command.
    const std::string big(200 * 1024 + 3, 'b');
    std::vector<Command> commands;
    commands.push_back(Command("SET").arg(mKey).arg(big));
    commands.push_back(Command("GET").arg(mKey));
    commands.push_back(Command("HGET").arg(mKey).arg("0"));
    commands.push_back(Command("STRLEN").arg(mKey));
    for (int i = 0; i < 300; ++i)
        commands.push_back(Command("ECHO").arg("e" + std::to_string(i)));
    const auto replies = mConnection->executeAll(commands);
    ASSERT_EQ(replies.size(), commands.size());
    EXPECT_TRUE(replies[0].isOk());
    EXPECT_EQ(replies[1].str(), big);
    EXPECT_EQ(replies[2].type(), ReplyType::Error);
    EXPECT_EQ(replies[3].integer(), static_cast<std::int64_t>(big.size()));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(replies[4 + i].str(), "e" + std::to_string(i));
    EXPECT_TRUE(mConnection->executeAll({}).empty());
    EXPECT_EQ(mConnection->execute(Command("ECHO").arg("after")).str(), "after");
}

TEST_F(RedisClientTest, accessorsRefuseOtherReplyTypes)
{
    const Reply integer = run({"INCR", "$KEY"});
    const Reply status = run({"PING"});
    const Reply error = run({"HGET", "$KEY", "0"});
    ASSERT_TRUE(error.isError());
    for (const Reply* reply : {&integer, &status, &error}) {
        EXPECT_THROW((void)reply->str(), Failure);
        EXPECT_THROW((void)reply->asInteger(), Failure);
        EXPECT_THROW((void)reply->asBool(), Failure);
        EXPECT_THROW((void)reply->element(0), Failure);
        EXPECT_THROW((void)reply->nonNilCount(), Failure);
    }
    EXPECT_THROW((void)status.integer(), Failure);
    EXPECT_EQ(integer.integer(), 1);
    EXPECT_FALSE(error.isOk());
    EXPECT_FALSE(status.isOk()); // PONG
    const std::string hashKey = mKey + "-hash";
    EXPECT_TRUE(mConnection->execute(Command("HMSET").arg(hashKey).arg("0").arg("x")).isOk());
    (void)mConnection->execute(Command("DEL").arg(hashKey));
}

struct TextCase {
    const char* name;
    std::string stored;
    std::int64_t integer;
    bool flag;
    double real;
};

std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.name; }

class ReplyTextTest : public RedisClientTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ReplyTextTest, convertsStoredTexts)
{
    ASSERT_TRUE(mConnection->execute(Command("SET").arg(mKey).arg(GetParam().stored)).isOk());
    const Reply reply = mConnection->execute(Command("GET").arg(mKey));
    EXPECT_EQ(reply.asInteger(), GetParam().integer);
    EXPECT_EQ(reply.asBool(), GetParam().flag);
    EXPECT_DOUBLE_EQ(reply.asDouble(), GetParam().real);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReplyTextTest,
    ::testing::Values(TextCase{"zero", "0", 0, false, 0.0}, TextCase{"one", "1", 1, true, 1.0},
                      TextCase{"seventeen", "17", 17, true, 17.0}, TextCase{"two", "2", 2, true, 2.0},
                      TextCase{"yes", "yes", 0, false, 0.0}, TextCase{"digitsThenLetters", "12abc", 12, true, 12.0},
                      TextCase{"negative", "-1", -1, true, -1.0}, TextCase{"fraction", "0.250001", 0, false, 0.250001},
                      TextCase{"wrapsTo32BitZero", "4294967296", 4294967296LL, false, 4294967296.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RedisClientTest, poolReusesAPutBackConnection)
{
    SinglyPool pool(mEndpoint);
    auto first = pool.get();
    pool.putBack(first);
    EXPECT_EQ(pool.idleCount(), 1u);
    auto again = pool.get();
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(pool.idleCount(), 0u);
}

TEST_F(RedisClientTest, poolMakesOneConnectionPerConcurrentUser)
{
    SinglyPool pool(mEndpoint);
    auto a = pool.get();
    auto b = pool.get();
    EXPECT_NE(a.get(), b.get());
    pool.putBack(std::move(a));
    pool.putBack(std::move(b));
    EXPECT_EQ(pool.idleCount(), 2u);
}

TEST_F(RedisClientTest, poolDropsABrokenConnection)
{
    vt::test::SilentServer silent;
    Endpoint hanging = silentEndpoint(silent, std::chrono::milliseconds(100));
    SinglyPool pool(hanging);
    auto connection = pool.get();
    EXPECT_THROW((void)connection->execute(Command("PING")), Failure);
    EXPECT_FALSE(connection->isHealthy());
    pool.putBack(connection);
    EXPECT_EQ(pool.idleCount(), 0u);
    EXPECT_THROW((void)connection->execute(Command("PING")), Failure);
}

// The server closes idle connections on a restart, at its "timeout" and on CLIENT KILL;
// the pool's next borrower must still get a connection that works.
TEST_F(RedisClientTest, poolDropsAnIdleConnectionTheServerClosed)
{
    SinglyPool pool(mEndpoint);
    auto idle = pool.get();
    const std::int64_t id = idle->execute(Command("CLIENT").arg("ID")).integer();
    pool.putBack(std::move(idle));
    ASSERT_EQ(pool.idleCount(), 1u);

    ASSERT_EQ(mConnection->execute(Command("CLIENT").arg("KILL").arg("ID").arg(id)).integer(), 1);
    ASSERT_TRUE(Vantrel::test::waitFor([&] {
        return mConnection->execute(Command("CLIENT").arg("LIST").arg("ID").arg(id)).str().empty();
    })) << "the server still lists the killed connection";

    auto next = pool.get();
    try {
        EXPECT_TRUE(next->execute(Command("SET").arg(mKey).arg("after-kill")).isOk());
    } catch (const Failure&) {
        FAIL() << "the pool handed out the connection the server had closed";
    }
    EXPECT_EQ(run({"GET", "$KEY"}).str(), "after-kill");
}

TEST_F(RedisClientTest, aServerThatNeverAnswersFailsTheCommandAtTheLimit)
{
    vt::test::SilentServer silent;
    Endpoint hanging = silentEndpoint(silent, std::chrono::milliseconds(200));
    Connection connection(hanging);
    try {
        (void)connection.execute(Command("GET").arg(mKey));
        FAIL() << "a silent server produced a reply";
    } catch (const Failure&) {
    }
    EXPECT_TRUE(silent.waitForBytes(1));
}

// The test command's server requires a password, as the run command's does: a local
// process that does not know it can neither read nor write the cached records.
TEST_F(RedisClientTest, theServerRefusesCommandsWithoutThePassword)
{
    ASSERT_FALSE(mEndpoint.password.empty()) << "VT_REDIS_PASSWORD is not set: Redis runs without a password";
    Endpoint anonymous = mEndpoint;
    anonymous.password.clear();
    anonymous.database = 0;
    Connection connection(anonymous);
    for (const auto* word : {"GET", "SET", "KEYS"}) {
        Command command(word);
        command.arg(word == std::string("KEYS") ? "*" : mKey);
        if (word == std::string("SET"))
            command.arg("forged");
        const Reply reply = connection.execute(command);
        EXPECT_EQ(reply.type(), ReplyType::Error) << word << " was answered without AUTH";
    }
    EXPECT_EQ(run({"EXISTS", "$KEY"}).integer(), 0) << "nothing was written without the password";
}

TEST_F(RedisClientTest, refusedPasswordIsABrokenConnectionAndNothingIsKept)
{
    Endpoint withPassword = mEndpoint;
    withPassword.password = "not-the-password";
    SinglyPool pool(withPassword);
    EXPECT_THROW((void)pool.get(), BrokenConnection);
    EXPECT_EQ(pool.idleCount(), 0u);
}

TEST_F(RedisClientTest, noServerIsABrokenConnection)
{
    Endpoint nowhere = mEndpoint;
    {
        vt::test::SilentServer closed;
        nowhere.port = closed.port();
    }
    try {
        SinglyPool pool(nowhere);
        (void)pool.get();
        FAIL() << "connected to a closed port";
    } catch (const std::exception& e) {
        EXPECT_NE(dynamic_cast<const BrokenConnection*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "");
    }
}

TEST_F(RedisClientTest, poolMutexIsFreeWhileAConnectionIsBeingMade)
{
    // One thread connects to a server that never answers its AUTH; while it
    // waits, other threads must still be able to use the pool.
    vt::test::SilentServer silent;
    Endpoint hanging = silentEndpoint(silent, std::chrono::seconds(60));
    hanging.password = "secret";
    SinglyPool pool(hanging);

    std::atomic<bool> connectDone{false};
    auto connecting = std::async(std::launch::async, [&] {
        try {
            (void)pool.get();
        } catch (const BrokenConnection&) {
        }
        connectDone = true;
    });
    ASSERT_TRUE(silent.waitForBytes(1)); // the AUTH has been sent and is waiting

    Endpoint plain = hanging;
    plain.password.clear();
    auto other = std::make_shared<Connection>(plain);
    pool.putBack(other);
    EXPECT_EQ(pool.idleCount(), 1u);
    EXPECT_EQ(pool.get().get(), other.get());
    EXPECT_FALSE(connectDone.load());

    silent.hangUpAll();
    connecting.get();
    EXPECT_TRUE(connectDone.load());
}

} // namespace
} // namespace rediscpp
