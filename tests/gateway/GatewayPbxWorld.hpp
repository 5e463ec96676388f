// The gateway driving the real PBX: the gateway world of tests/gateway with VantPBX and
// VantMediaServer as child processes instead of the PBX and relay recorders.
#pragma once

#include "tests/gateway/GatewayWorld.hpp"
#include "tests/pbx/PbxProcess.hpp"
#include "tests/pbx/Sipp.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VantPBX::testing {
class RelayProcess;
}

namespace Vantrel::e2e {

using VantPBX::calltest::Sipp;

/// The real PBX and its built-in relay beside one binary's gateway world: each in a folder
/// of its own with the run's service identity (so the gateway and the PBX trust them over
/// TLS), on the world's database and Redis index, the PBX with the gateway's password key.
/// Before the gateway starts, the stored PBX address is 127.0.0.1 and the stored built-in
/// relay names the relay's RPC port. Built by the environment VT_GATEWAY_PBX_WORLD
/// registers; tests reach it as `GatewayPbxTest::pbxWorld()`.
/// Thread: the test's main thread.
class GatewayPbxWorld {
public:
    explicit GatewayPbxWorld(GatewayWorld& world);
    ~GatewayPbxWorld();
    GatewayPbxWorld(const GatewayPbxWorld&) = delete;
    GatewayPbxWorld& operator=(const GatewayPbxWorld&) = delete;

    /// Starts the relay, then the PBX, and waits until both serve RPC; false with the
    /// reason and their output in `why`.
    [[nodiscard]] bool start(std::string& why);
    /// Stops the PBX, then the relay.
    void stop();

    [[nodiscard]] PbxProcess& pbx() { return *mPbx; }
    [[nodiscard]] std::uint16_t pbxRpcPort() const { return mPbxRpcPort; }
    [[nodiscard]] std::uint16_t relayRpcPort() const;
    /// The PBX's own folder (its "system.ini", "console.log").
    [[nodiscard]] const std::filesystem::path& pbxBin() const { return mPbxBin; }
    /// Where tests put their scenario files and SIPp logs.
    [[nodiscard]] const std::filesystem::path& scratch() const { return mScratch; }
    /// The ends of the PBX's and the relay's console output, for a failure's message.
    [[nodiscard]] std::string output() const;

private:
    GatewayWorld& mWorld;
    rpc::testkit::TempFolder mFolder;
    std::filesystem::path mPbxBin;
    std::filesystem::path mRelayBin;
    std::filesystem::path mScratch;
    std::uint16_t mPbxRpcPort = 0;
    std::unique_ptr<VantPBX::testing::RelayProcess> mRelay;
    std::unique_ptr<PbxProcess> mPbx;
};

/// The gateway world's environment that starts the real PBX and relay before the gateway
/// and stops them after it. A binary that runs more servers beside them derives from it.
class GatewayPbxEnvironment : public GatewayWorldEnvironment {
public:
    using GatewayWorldEnvironment::GatewayWorldEnvironment;

protected:
    bool beforeGateway(GatewayWorld& world, std::string& why) override;
    void afterGateway() override;
};

/// The real PBX and relay, then one application server program made by `make`, before the
/// gateway, which `use` then points at it; the server stops after the gateway. `server`
/// names it for the tests while it runs.
/// Thread: googletest's main thread.
template <class Program>
class GatewayPbxServerEnvironment final : public GatewayPbxEnvironment {
public:
    using Make = std::function<std::unique_ptr<Program>(GatewayWorld&)>;
    using Use = void (GatewayWorld::*)(std::uint16_t);

    GatewayPbxServerEnvironment(int redisDb, std::string name, Program*& server, Make make, Use use)
        : GatewayPbxEnvironment(redisDb, std::move(name)), mServer(server), mMake(std::move(make)), mUse(use)
    {
    }

protected:
    bool beforeGateway(GatewayWorld& world, std::string& why) override
    {
        if (!GatewayPbxEnvironment::beforeGateway(world, why))
            return false;
        mOwned = mMake(world);
        mServer = mOwned.get();
        if (!mOwned->start(why))
            return false;
        (world.*mUse)(mOwned->port());
        return true;
    }
    void afterGateway() override
    {
        mServer = nullptr;
        mOwned.reset();
        GatewayPbxEnvironment::afterGateway();
    }

private:
    Program*& mServer;
    std::unique_ptr<Program> mOwned;
    Make mMake;
    Use mUse;
};

/// Base of the tests of the gateway driving the real PBX: the administrator's token
/// (`mAdmin`, signed in for each test), the system tenant's SIP domain and one UDP SIP
/// transport on `sSipPort` that every test of the binary shares, made over REST by the
/// first test and answering OPTIONS before it runs.
class GatewayPbxTest : public GatewayTest {
public:
    [[nodiscard]] static GatewayPbxWorld& pbxWorld();
    /// Set by the environment; null when it could not be built (`GatewayTest::sWhy` says why).
    static GatewayPbxWorld* sPbxWorld;
    /// The shared UDP transport's port; 0 until the first test made it.
    static std::uint16_t sSipPort;
    /// The system tenant's SIP domain, set by the first test.
    static constexpr const char* kSystemDomain = "system.vantrel.test";

protected:
    void SetUp() override;
    void TearDown() override;

    /// SIPp OPTIONS to 127.0.0.1:`port` over `transport` ("u1" UDP, "t1" TCP): 0 when
    /// answered 200 within a few seconds; SIPp's screen in `output`.
    int options(std::uint16_t port, const std::string& transport = "u1", std::string* output = nullptr);
    /// Runs SIPp with `args` (scenario, target, keys) to its end from 127.0.0.1 on a free
    /// port: its exit code (0: the scenario went as written); its screen and errors in
    /// `output`.
    int sipp(const std::string& name, const std::vector<std::string>& args, std::string* output = nullptr);
    /// A scenario template of tests/pbx/data or tests/gateway/data ("pbx/..." or
    /// "gateway/...") with its markers replaced, written to the scratch folder.
    [[nodiscard]] std::string scenario(const std::string& name,
                                       const std::vector<std::pair<std::string, std::string>>& values = {});

    /// A new tenant with SIP domain `domain` and the extra account JSON `members`, if any,
    /// signed in: its token.
    std::string tenantWithDomain(const std::string& name, const std::string& domain, const std::string& members = {});
    /// Extension `number` of the token's tenant, made over REST with the SIP password
    /// `passwordOf(number)` and the extra JSON `members`, if any.
    void createExtension(const std::string& token, const std::string& number, const std::string& members = {});
    [[nodiscard]] static std::string passwordOf(const std::string& number) { return "Sip-Pass-" + number + "x"; }
    /// A REGISTER of `number` at `domain` answered with a challenge and, with the digest,
    /// `final`: 0 when it went so. The binding names `contact` (a port of 127.0.0.1 that
    /// takes no calls unless given).
    int registerAt(const std::string& domain, const std::string& number, const std::string& final,
                   std::string* output = nullptr, const std::string& contact = {}, int expires = 600);
    /// Whether the PBX holds a binding of `number` in `domain` (its registrations as it
    /// mirrors them to Redis): how a test sees a server's account registered.
    [[nodiscard]] static bool boundAt(const std::string& number, const std::string& domain);

    std::string mAdmin;
};

} // namespace Vantrel::e2e

/// One per test binary: the gateway world of this binary with the real PBX and relay, on
/// Redis database `redisDb` (see vt_add_gateway_pbx_test in tests/gateway/CMakeLists.txt).
#define VT_GATEWAY_PBX_WORLD(redisDb, name)                                                                          \
    [[maybe_unused]] static auto* const kGatewayPbxWorldEnvironment =                                                \
        ::testing::AddGlobalTestEnvironment(new ::Vantrel::e2e::GatewayPbxEnvironment(redisDb, name))
