#pragma once

// Bindings of the registrar's store and their keys in the test run's Redis, for the cases of
// the Redis mirror that put something else under a binding's key.
#include "pbx/registrar/InMemoryRegistrationDb.hpp"

#include "common/redis/Connection.hpp"
#include "common/redis/testing/RedisTestEnv.hpp"
#include "dataaccess/cache/Cache.hpp"
#include "sip/util/Clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace VantPBX::test {

/// One binding of an AOR, as a REGISTER makes it.
struct Binding {
    std::string aor;
    sip::ContactInstanceRecord record;

    [[nodiscard]] std::string contact() const { return record.contact.toString(); }
    [[nodiscard]] std::string key() const { return "reginfo@" + aor + "@" + contact(); }
};

/// A store with bindings of unique AORs and a direct line to Redis to look at their keys.
/// Thread: the test's.
class MirrorBindings {
public:
    explicit MirrorBindings(const rediscpp::Endpoint& endpoint) : mEndpoint(endpoint)
    {
        Vantrel::DBSettings settings;
        settings.hostAddress = endpoint.host;
        EXPECT_EQ(mDirect.init(settings, endpoint), 0);
    }

    ~MirrorBindings()
    {
        // What a case left goes, whatever type it holds.
        try {
            rediscpp::Connection connection(mEndpoint);
            for (const auto& binding : mMade)
                (void)connection.execute(rediscpp::Command("DEL").arg(binding.key()));
        } catch (const std::exception&) {
        }
        mDirect.close();
    }

    MirrorBindings(const MirrorBindings&) = delete;
    MirrorBindings& operator=(const MirrorBindings&) = delete;

    /// A new binding of `aor` (a unique one when empty) with the given contact.
    Binding make(const std::string& contact, std::string aor = {})
    {
        Binding binding;
        binding.aor = aor.empty() ? "sip:" + vt::test::uniqueName("u") + "@t1.test" : std::move(aor);
        EXPECT_TRUE(sip::NameAddr::parse(contact, binding.record.contact)) << contact;
        binding.record.callId = binding.aor;
        mMade.push_back(binding);
        return binding;
    }

    /// The phone registers (again): the store has the binding and tells its observers.
    void registerBinding(Binding& binding)
    {
        binding.record.lastUpdated = mClock.now();
        binding.record.regExpires = mClock.now() + std::chrono::seconds(3600);
        (void)mStore.updateContact(binding.aor, binding.record);
        mStore.notify(binding.aor);
    }

    void unregisterBinding(const Binding& binding)
    {
        mStore.removeContact(binding.aor, binding.record);
        mStore.notify(binding.aor);
    }

    /// Whether Redis holds the binding's record.
    bool inRedis(const Binding& binding)
    {
        Vantrel::RegInfo info;
        return mDirect.getRegInfo(binding.aor, binding.contact(), info) == 0 && info.contact == binding.contact();
    }

    /// Runs one command on the binding's key (its name follows the command's name): the
    /// reply's text ("OK" for that status, the number of an integer), "error" for an error
    /// reply, "failed" when Redis was not reached.
    std::string onKey(const Binding& binding, const std::vector<std::string>& command)
    {
        try {
            rediscpp::Connection connection(mEndpoint);
            rediscpp::Command c(command.front());
            c.arg(binding.key());
            for (std::size_t i = 1; i < command.size(); ++i)
                c.arg(command[i]);
            const auto reply = connection.execute(c);
            if (reply.isError())
                return "error";
            if (reply.isOk())
                return "OK";
            if (reply.isInteger())
                return std::to_string(reply.integer());
            return reply.isString() || reply.isNil() ? reply.str() : "other";
        } catch (const std::exception&) {
            return "failed";
        }
    }

    [[nodiscard]] InMemoryRegistrationDb& db() { return mDb; }
    [[nodiscard]] Vantrel::Cache& direct() { return mDirect; }

private:
    rediscpp::Endpoint mEndpoint;
    sip::SteadyClock mClock;
    sip::RegistrationStore mStore{mClock};
    InMemoryRegistrationDb mDb{mStore};
    Vantrel::Cache mDirect;
    std::vector<Binding> mMade;
};

} // namespace VantPBX::test
