#include "pbx/auth/UserAuthGrabber.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "common/redis/testing/HoldingProxy.hpp"
#include "common/util/testing/FreePort.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "dataaccess/dao/tests/DaoFixture.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "sip/dum/DigestAuth.hpp"

#include <openssl/rand.h>

#include <cctype>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

// This program's Redis database index; its keys are under each test's own tenant.
int Vantrel::test::DaoTest::sRedisDatabase = 13;

namespace VantPBX {
namespace {

using Mode = sip::UserAuthInfo::Mode;
using namespace std::chrono_literals;

/// One credential request and the answer it must get.
struct CredentialCase {
    const char* name;
    const char* user;
    bool ownDomain;       ///< the tenant's domain, else one nobody owns
    bool blocked;         ///< the source was blocked before the look-up
    Mode mode;
    const char* password; ///< whose A1 the answer carries (RetrievedA1 only)
};

const CredentialCase kCases[] = {
    {"credentialsInRedis", "101", true, false, Mode::RetrievedA1, "secret-101"},
    {"credentialsOnlyInPostgres", "102", true, false, Mode::RetrievedA1, "secret-102"},
    {"disabledExtension", "103", true, false, Mode::DigestNotAccepted, nullptr},
    {"unknownUser", "199", true, false, Mode::UserUnknown, nullptr},
    {"domainOfNoTenant", "101", false, false, Mode::UserUnknown, nullptr},
    {"blockedSource", "101", true, true, Mode::Error, nullptr},
    {"sameUserAgainInTheBatch", "101", true, false, Mode::RetrievedA1, "secret-101"},
};

/// How the requests reach the worker.
enum class Way { OneBatch, OneBatchRedisDown, OneAtATime };

std::ostream& operator<<(std::ostream& out, Way way)
{
    switch (way) {
    case Way::OneBatch: return out << "OneBatch";
    case Way::OneBatchRedisDown: return out << "OneBatchRedisDown";
    case Way::OneAtATime: return out << "OneAtATime";
    }
    return out;
}

/// The credential worker against the test's PostgreSQL and Redis: tenant with
/// extensions 101 (credentials cached in Redis), 102 (only in PostgreSQL) and 103
/// (disabled, cached).
class CredentialLookup : public Vantrel::test::DaoTest {
protected:
    void SetUp() override
    {
        // The servers come from the test command: without them this is a failure.
        ASSERT_TRUE(vt::testing::PgServer::fromEnvironment() && vt::test::redisEndpoint())
            << "VT_PG_PORT and VT_REDIS_PORT must be set (scripts/test.sh)";
        DaoTest::SetUp();
        ASSERT_FALSE(IsSkipped() || HasFatalFailure());
        Vantrel::PasswordKey key;
        ASSERT_EQ(RAND_bytes(key.key.data(), static_cast<int>(key.key.size())), 1);
        ASSERT_EQ(RAND_bytes(key.iv.data(), static_cast<int>(key.iv.size())), 1);
        Vantrel::installPasswordKey(key, Vantrel::PasswordProfile::Pbx);
        mTenantInfo = tenantNamed(mTenant);
        mTenantInfo.enabled = true;
        // Domains are looked up in lower case (the runner's index keeps them so).
        for (auto& c : mTenantInfo.domain)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(mCache.init(dbSettings(), mRedis), 0);
        addExtension("101", "secret-101", true, true);
        addExtension("102", "secret-102", true, false);
        addExtension("103", "secret-103", false, true);
        mContext = contextWith(&mCache);
    }

    void addExtension(const std::string& number, const std::string& password, bool enabled, bool cached)
    {
        Vantrel::ExtensionRecord record;
        record.number = number;
        record.enabled = enabled;
        ASSERT_EQ(Vantrel::encryptPassword(password, record.password), Vantrel::PasswordCipherResult::Ok);
        ASSERT_EQ(mDao->createExtension(mTenant, record), Vantrel::DaoResult::Ok);
        if (!cached)
            return;
        Vantrel::ExtensionAuthRecord auth;
        ASSERT_EQ(db().retrieveExtensionAuth(mTenant, number, auth), Vantrel::PersistenceResult::Ok);
        ASSERT_EQ(mCache.setExtensionAuth(mTenant, number, auth), 0);
    }

    std::shared_ptr<GrabberContext> contextWith(Vantrel::Cache* cache)
    {
        auto context = std::make_shared<GrabberContext>();
        const Vantrel::TenantInfo tenant = mTenantInfo;
        context->tenantByDomain = [tenant](const std::string& domain, Vantrel::TenantInfo& out) {
            if (domain != tenant.domain)
                return false;
            out = tenant;
            return true;
        };
        context->cache = cache;
        context->persistence = &db();
        return context;
    }

    /// The requests' credentials: SHA-256, MD5, then three with no algorithm said (both
    /// are worked out), so the found users of the table see each.
    static std::optional<sip::DigestAlgorithm> algorithmAsked(std::size_t index)
    {
        switch (index % 5) {
        case 0: return sip::DigestAlgorithm::Sha256;
        case 1: return sip::DigestAlgorithm::Md5;
        default: return std::nullopt;
        }
    }

    VantUserAuthInfo request(const CredentialCase& c, std::size_t index) const
    {
        VantUserAuthInfo info;
        info.user = c.user;
        info.domain = c.ownDomain ? mTenantInfo.domain : "nobody.example.test";
        info.realm = info.domain;
        info.sourceBlocked = c.blocked;
        info.transactionId = "tx-" + std::to_string(index);
        info.algorithm = algorithmAsked(index);
        return info;
    }

    void expectAnswer(const CredentialCase& c, const VantUserAuthInfo& info, std::size_t index) const
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info.transactionId, "tx-" + std::to_string(index));
        EXPECT_EQ(static_cast<int>(info.mode), static_cast<int>(c.mode));
        if (c.mode == Mode::RetrievedA1) {
            // Only the H(A1) the credentials' algorithm needs is worked out.
            const auto asked = algorithmAsked(index);
            const auto md5 = sip::digestHa1(sip::DigestAlgorithm::Md5, c.user, info.realm, c.password);
            const auto sha256 = sip::digestHa1(sip::DigestAlgorithm::Sha256, c.user, info.realm, c.password);
            EXPECT_EQ(info.a1, asked == sip::DigestAlgorithm::Sha256 ? std::string() : md5);
            EXPECT_EQ(info.a1Sha256, asked == sip::DigestAlgorithm::Md5 ? std::string() : sha256);
        } else {
            EXPECT_TRUE(info.a1.empty());
        }
    }

    /// Every case, with a presence question in the middle of them.
    std::vector<AuthMessage> allCases() const
    {
        std::vector<AuthMessage> messages;
        for (std::size_t i = 0; i < std::size(kCases); ++i) {
            messages.emplace_back(request(kCases[i], i));
            if (i == 2)
                messages.emplace_back(PresenceUserExists{mTenantInfo.domain, "102", false, false, {}});
        }
        return messages;
    }

    void expectAllCases(const std::vector<AuthMessage>& messages, const std::vector<char>& answers) const
    {
        ASSERT_EQ(messages.size(), std::size(kCases) + 1);
        std::size_t index = 0;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_TRUE(answers[i]) << "message " << i << " unanswered";
            if (const auto* question = std::get_if<PresenceUserExists>(&messages[i])) {
                EXPECT_TRUE(question->exists);
                continue;
            }
            expectAnswer(kCases[index], std::get<VantUserAuthInfo>(messages[i]), index);
            ++index;
        }
    }

    Vantrel::TenantInfo mTenantInfo;
    Vantrel::Cache mCache;
    std::shared_ptr<GrabberContext> mContext;
};

class CredentialLookupWays : public CredentialLookup, public testing::WithParamInterface<Way> {};

TEST_P(CredentialLookupWays, answersEveryRequestAsItsStoredCredentialsSay)
{
    auto context = mContext;
    Vantrel::Cache unreachable;
    if (GetParam() == Way::OneBatchRedisDown) {
        auto nowhere = mRedis;
        nowhere.port = Vantrel::test::freeTcpPort();
        ASSERT_EQ(unreachable.init(dbSettings(), nowhere), 0);
        context = contextWith(&unreachable);
    }
    UserAuthGrabber grabber(context);
    auto messages = allCases();
    std::vector<char> answers(messages.size(), 0);
    if (GetParam() == Way::OneAtATime) {
        for (std::size_t i = 0; i < messages.size(); ++i)
            answers[i] = grabber.process(messages[i]) ? 1 : 0;
    } else {
        grabber.processBatch(messages, answers);
    }
    expectAllCases(messages, answers);

    // A record read from PostgreSQL is cached for the next look-up (unless Redis is down).
    Vantrel::ExtensionAuthRecord cached;
    EXPECT_EQ(mCache.getExtensionAuth(mTenant, "102", cached) == 0, GetParam() != Way::OneBatchRedisDown);
}

INSTANTIATE_TEST_SUITE_P(Ways, CredentialLookupWays,
                         testing::Values(Way::OneBatch, Way::OneBatchRedisDown, Way::OneAtATime),
                         [](const testing::TestParamInfo<Way>& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

// Credentials that are neither in Redis nor readable from PostgreSQL fail closed (503),
// without taking down the requests of the same batch that Redis answers.
TEST_F(CredentialLookup, aDatabaseFailureFailsOnlyTheRequestsRedisCannotAnswer)
{
    UserAuthGrabber grabber(mContext);
    std::vector<AuthMessage> messages;
    messages.emplace_back(request(kCases[0], 0));
    messages.emplace_back(request(kCases[1], 1));
    std::vector<char> answers(messages.size(), 0);
    {
        DatabaseClosed closed(*this);
        grabber.processBatch(messages, answers);
    }
    expectAnswer(kCases[0], std::get<VantUserAuthInfo>(messages[0]), 0);
    EXPECT_EQ(std::get<VantUserAuthInfo>(messages[1]).mode, Mode::Error);
    EXPECT_TRUE(answers[0] && answers[1]);
}

// A watcher's question whether a user exists is answered "no" only when the directory says
// so: while PostgreSQL is away, what Redis cannot answer is a failed look-up (the watcher is
// asked to come back), not an unknown user it would stop watching.
TEST_F(CredentialLookup, anExistenceCheckTellsAFailedLookUpFromAnAbsentUser)
{
    struct ExistenceCase {
        const char* user;
        bool ownDomain;
        bool databaseClosed;
        bool exists;
        bool failed;
    };
    // The closed cases come first: a user read from PostgreSQL is then in Redis.
    const ExistenceCase cases[] = {
        {"101", true, true, true, false},    // in Redis
        {"102", true, true, false, true},    // only in PostgreSQL
        {"199", true, true, false, true},    // nowhere, but PostgreSQL could not say so
        {"102", true, false, true, false},
        {"103", true, false, false, false},  // disabled
        {"199", true, false, false, false},
        {"101", false, false, false, false}, // a domain no tenant owns
    };
    UserAuthGrabber grabber(mContext);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + (c.ownDomain ? "" : "@nobody") + (c.databaseClosed ? " closed" : ""));
        AuthMessage message{PresenceUserExists{c.ownDomain ? mTenantInfo.domain : "nobody.example.test", c.user,
                                               !c.exists, !c.failed, {}}};
        if (c.databaseClosed) {
            DatabaseClosed closed(*this);
            ASSERT_TRUE(grabber.process(message));
        } else {
            ASSERT_TRUE(grabber.process(message));
        }
        const auto& question = std::get<PresenceUserExists>(message);
        EXPECT_EQ(question.exists, c.exists);
        EXPECT_EQ(question.failed, c.failed);
    }
}

// A look-up that read the credentials from PostgreSQL just before the password changed, and
// whose store reaches Redis only after the change has dropped them, takes its store back:
// the new password is the one the next REGISTER is checked against.
TEST_F(CredentialLookup, aPasswordChangedDuringALookUpIsNotHiddenBehindItsLateStore)
{
    vt::test::HoldingProxy proxy(mRedis.port);
    auto slow = mRedis;
    slow.port = proxy.port();
    Vantrel::Cache slowCache;
    ASSERT_EQ(slowCache.init(dbSettings(), slow), 0);
    UserAuthGrabber late(contextWith(&slowCache));
    proxy.holdFrom("HMSET");

    AuthMessage lookUp(request(kCases[1], 1));
    std::thread read([&] { (void)late.process(lookUp); });
    const bool holding = proxy.waitUntilHolding();
    Vantrel::DaoResult changed = Vantrel::DaoResult::NotReady;
    Vantrel::ExtensionRecord record;
    if (holding && mDao->getExtension(mTenant, "102", record) == Vantrel::DaoResult::Ok &&
        Vantrel::encryptPassword("changed-102", record.password) == Vantrel::PasswordCipherResult::Ok) {
        record.generalChanged = true;
        changed = mDao->updateExtension(mTenant, "102", record);
    }
    proxy.release();
    read.join();
    ASSERT_TRUE(holding) << "the look-up stored nothing";
    ASSERT_EQ(changed, Vantrel::DaoResult::Ok);
    {
        SCOPED_TRACE("the look-up that raced the change");
        expectAnswer(kCases[1], std::get<VantUserAuthInfo>(lookUp), 1);
    }

    UserAuthGrabber next(mContext);
    AuthMessage again(request(kCases[1], 1));
    ASSERT_TRUE(next.process(again));
    CredentialCase changedCase = kCases[1];
    changedCase.password = "changed-102";
    expectAnswer(changedCase, std::get<VantUserAuthInfo>(again), 1);
}

// The dispatcher hands what queued up to its worker together and answers in queue order:
// the dialog layer sees a user's REGISTERs answered in the order they came.
TEST_F(CredentialLookup, dispatcherAnswersAQueueInItsOrder)
{
    constexpr std::size_t kRequests = 500;
    std::mutex mutex;
    std::condition_variable done;
    std::vector<AuthMessage> answered;
    {
        Dispatcher dispatcher(UserAuthGrabber(mContext), 1, kRequests, [&](AuthMessage&& message) {
            std::lock_guard lock(mutex);
            answered.push_back(std::move(message));
            done.notify_all();
        });
        for (std::size_t i = 0; i < kRequests; ++i)
            ASSERT_EQ(dispatcher.post(request(kCases[i % 4], i)), DispatchResult::Queued);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return answered.size() == kRequests; }))
            << answered.size() << " of " << kRequests << " answered";
    }
    for (std::size_t i = 0; i < kRequests; ++i)
        expectAnswer(kCases[i % 4], std::get<VantUserAuthInfo>(answered[i]), i);
}

// Look-ups posted quietly are all answered after one wake(), a queue longer than a batch
// too however many threads share it, and every batch's answers are followed by
// repliesDone, which is what wakes the dialog layer for answers it was given quietly.
TEST_F(CredentialLookup, quietPostsNeedOneWakeAndEachBatchEndsWithRepliesDone)
{
    constexpr std::size_t kRequests = 3 * Dispatcher::kBatch + 5;
    std::mutex mutex;
    std::condition_variable done;
    std::size_t answered = 0;
    std::size_t answeredAtLastDone = 0;
    std::size_t batchesDone = 0;
    {
        Dispatcher dispatcher(
            UserAuthGrabber(mContext), 4, kRequests,
            [&](AuthMessage&&) {
                std::lock_guard lock(mutex);
                ++answered;
            },
            [&] {
                std::lock_guard lock(mutex);
                ++batchesDone;
                answeredAtLastDone = answered;
                done.notify_all();
            });
        for (std::size_t i = 0; i < kRequests; ++i)
            ASSERT_EQ(dispatcher.postQuietly(request(kCases[i % 4], i)), DispatchResult::Queued);
        dispatcher.wake();
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return answeredAtLastDone == kRequests; }))
            << answered << " of " << kRequests << " answered, " << answeredAtLastDone << " before a repliesDone";
        EXPECT_GE(batchesDone, (kRequests + Dispatcher::kBatch - 1) / Dispatcher::kBatch);
    }
}

} // namespace
} // namespace VantPBX
