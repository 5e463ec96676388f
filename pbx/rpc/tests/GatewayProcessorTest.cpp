// The management RPC server's service control, tenant, transport, relay and summary kinds.
#include "pbx/rpc/tests/ProcessorFixture.hpp"
#include "pbx/rpc/UpTime.hpp"

#include <regex>
#include <tuple>

namespace VantPBX {
namespace {

using namespace rpctest;

// Three pings to the same processor: accepted, wrong version, refused caller. The life id stored
// by the first is what the last one must leave alone.
TEST_F(PbxGatewayProcessor, pingAnswersVersionCallerAndState)
{
    Vantrel::CommonServer::PingReq request;
    request.set_api_version(80);
    // The ids go both ways: the processor keeps the 77 sent here, while the reply carries a
    // different one, 4242.
    request.set_life_id(77);
    Vantrel::CommonServer::PingRep reply;
    ASSERT_TRUE(call(&Stub::Ping, request, reply).ok());
    EXPECT_EQ(reply.retcode(), 0);
    EXPECT_EQ(reply.life_id(), 4242);
    EXPECT_TRUE(reply.isstarted());
    EXPECT_EQ(reply.api_version(), 0);
    EXPECT_EQ(mProcessor->gatewayLifeId(), 77);

    // Only the version changes, from 80 to 79, so the refusal can have no other cause. The reply
    // must then withhold the life id.
    request.set_api_version(79);
    // Drops the fields of the former answer, so that the 0 expected for life_id cannot be confused
    // with the 4242 before it.
    reply.Clear();
    ASSERT_TRUE(call(&Stub::Ping, request, reply).ok());
    EXPECT_EQ(reply.retcode(), 1043004);
    EXPECT_EQ(reply.life_id(), 0);

    // The version goes back to 80 to leave the caller as the sole reason for refusal. The life id
    // becomes 78, because sending 77 again would hide an overwrite.
    mRunner.allowed = false;
    request.set_api_version(80);
    request.set_life_id(78);
    reply.Clear();
    ASSERT_TRUE(call(&Stub::Ping, request, reply).ok());
    EXPECT_EQ(reply.retcode(), 1043006);
    EXPECT_EQ(reply.life_id(), 0);
    EXPECT_FALSE(reply.isstarted());
    EXPECT_EQ(mProcessor->gatewayLifeId(), 77) << "a refused caller changes nothing";
}

// One service control request with the answer and the number of restarts and stops it must cause.
// A refused row expects 0 for both, so a correct code with a side effect still fails.
struct ControlCase {
    const char* rpc;
    const char* tenant;
    bool allowed;
    std::uint32_t code;
    const char* description;
    // Counts starts as well as restarts: the accepted ServerStart row expects 1 here just as
    // ServerRestart does.
    int restarts;
    int stops;
};
// The tenant is put in quotes so that the row with an empty one can still be told apart in a
// failure message.
std::ostream& operator<<(std::ostream& os, const ControlCase& c)
{
    return os << c.rpc << " for '" << c.tenant << "'" << (c.allowed ? "" : " from a refused caller");
}

// Adds nothing but the parameter; it is a type of its own because TEST_P tests are bound to the
// table of their fixture class.
class PbxServiceControl : public PbxGatewayProcessor, public ::testing::WithParamInterface<ControlCase> {};

// Tells two refusals apart that share the text "Permission Denied": 403 for an allowed caller
// naming another tenant, 1043006 for a caller that is not allowed even though it names "admin".
TEST_P(PbxServiceControl, onlyTheSystemTenantFromAnAllowedCaller)
{
    const auto& c = GetParam();
    mRunner.allowed = c.allowed;
    const ServerRep reply = control(c.rpc, c.tenant);
    EXPECT_EQ(reply.retcode(), c.code);
    EXPECT_EQ(reply.description(), c.description);
    EXPECT_EQ(reply.sessionkey(), "");
    EXPECT_EQ(mRunner.restarts.load(), c.restarts);
    EXPECT_EQ(mRunner.stops.load(), c.stops);
    // The flag describes the last stop, so it means something only in rows where a stop took
    // place.
    if (c.stops > 0) {
        EXPECT_FALSE(mRunner.lastStopAll.load()) << "ServerStop keeps the RPC server";
    }
}

// "Admin", "ADMIN" and "admin" are all accepted, so the tenant name is compared without regard to
// case. An empty tenant is refused like a foreign one and does not count as the system tenant.
INSTANTIATE_TEST_SUITE_P(
    Table, PbxServiceControl,
    ::testing::Values(ControlCase{"ServerStop", "Admin", true, 0, "", 0, 1},
                      ControlCase{"ServerStop", "tenant1", true, 403, "Permission Denied", 0, 0},
                      ControlCase{"ServerStop", "", true, 403, "Permission Denied", 0, 0},
                      ControlCase{"ServerStop", "admin", false, 1043006, "Permission Denied", 0, 0},
                      ControlCase{"ServerStart", "ADMIN", true, 0, "", 1, 0},
                      ControlCase{"ServerRestart", "admin", true, 0, "", 1, 0},
                      ControlCase{"ServerRestart", "tenant1", true, 403, "Permission Denied", 0, 0},
                      ControlCase{"ServerRestart", "admin", false, 1043006, "Permission Denied", 0, 0}));

// The start is attempted and fails: the count of 1 shows that the runner was asked, and the code
// shows that its failure reached the caller.
TEST_F(PbxGatewayProcessor, aStartThatDoesNotComeUpIsNoSuccess)
{
    mRunner.running = false;
    mRunner.startSucceeds = false;
    const ServerRep reply = control("ServerStart", "admin");
    EXPECT_EQ(reply.retcode(), 1050002u);
    EXPECT_EQ(reply.description(), "Service Unavailable");
    EXPECT_EQ(mRunner.restarts.load(), 1);
}

// Walks one processor through running, refused caller and stopped, in that order. The reload count
// is carried along: it reaches 1 in the first state and has to stay there in the other two.
TEST_F(PbxGatewayProcessor, otherKindsByState)
{
    ServerRep reply;
    // Running: a kind without a handler is answered at once.
    Vantrel::CommonServer::ServerStatusShowRep show;
    // This is the gRPC status and not a retcode: without a handler there is no reply to put a code
    // in.
    EXPECT_EQ(call(&Stub::ServerStatusShow, Vantrel::CommonServer::ServerStatusShowReq(), show).error_code(),
              grpc::StatusCode::UNIMPLEMENTED);
    ASSERT_TRUE(call(&Stub::RingGroupsImport, Vantrel::pbxserver::RingGroupsImportReq(), reply).ok());
    EXPECT_EQ(reply.retcode(), 0u);
    ASSERT_TRUE(call(&Stub::InBoundParameterUpdate, Vantrel::pbxserver::InBoundParameterUpdateReq(), reply).ok());
    EXPECT_EQ(reply.retcode(), 0u);
    ASSERT_TRUE(call(&Stub::ConnectSuccess, Vantrel::pbxserver::ConnectSuccessReq(), reply).ok());
    EXPECT_EQ(reply.retcode(), 0u);
    // Taken after all three calls, so together they may cause one reload and no more.
    EXPECT_EQ(mRunner.reloads.load(), 1);
    // A refused caller: nothing done.
    mRunner.allowed = false;
    ASSERT_TRUE(call(&Stub::ConnectSuccess, Vantrel::pbxserver::ConnectSuccessReq(), reply).ok());
    EXPECT_EQ(reply.retcode(), 1043006u);
    EXPECT_EQ(reply.description(), "Permission Denied");
    EXPECT_EQ(mRunner.reloads.load(), 1);
    // Stopped: everything but service control is refused at once, the kind stays armed.
    mRunner.allowed = true;
    // The caller is allowed again just before, which leaves the stopped state as the only reason
    // for the refusals below.
    mRunner.running = false;
    // One round would not be enough: if a refusal used up the kind's waiting call, the first
    // request would still be answered and the second would not.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(call(&Stub::CreateTenant, Vantrel::CommonServer::CreateTenantReq(), reply).error_code(),
                  grpc::StatusCode::UNAVAILABLE);
        EXPECT_EQ(call(&Stub::ConnectSuccess, Vantrel::pbxserver::ConnectSuccessReq(), reply).error_code(),
                  grpc::StatusCode::UNAVAILABLE);
    }
    EXPECT_EQ(mRunner.reloads.load(), 1);
    Vantrel::CommonServer::PingReq ping;
    ping.set_api_version(80);
    Vantrel::CommonServer::PingRep pong;
    // Ping is answered in the stopped state too, since it is how the gateway learns that the PBX
    // is not started.
    ASSERT_TRUE(call(&Stub::Ping, ping, pong).ok());
    EXPECT_FALSE(pong.isstarted());
}

// --- tenant, domain, setting and transport changes -----------------------------------------

struct ChangeCase {
    // Also becomes part of the test name, so it has to be unique and hold letters and digits only.
    const char* name;
    // Hides the request type, so that rows for different kinds fit one table; made by sending().
    std::function<grpc::Status(PbxGatewayProcessor&, ServerRep&)> send;
    std::uint32_t code;
    // Expected commands in posting order. An error code does not imply an empty list: badTransport
    // reaches the runner, and it is the runner's result that picks 1040001.
    std::vector<std::string> posted;
    // What the runner reports for the built-in relay. A changed address is posted as
    // "settings+relay" when it is on and as plain "settings" when it is off.
    bool relayEnabled = true;
    // The result the runner gives for a new transport. The TransportsCreate handler maps it to the
    // code, so the error rows for transports set it.
    TransportChangeResult transportResult = TransportChangeResult::Ok;
};
// Gives failure messages the row's name in place of the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ChangeCase& c) { return os << c.name; }

// Makes call() public for the lambdas from sending(), which run outside the class.
class PbxRuntimeChange : public PbxGatewayProcessor, public ::testing::WithParamInterface<ChangeCase> {
public:
    using PbxGatewayProcessor::call;
};


// Pairs a stub method with a function that fills its request. `Req` is named by the caller so that
// a row's generic lambda can be converted; both parts are copied into the result, which outlives
// this call.
template <typename Req, typename Method>
std::function<grpc::Status(PbxGatewayProcessor&, ServerRep&)> sending(Method method, std::function<void(Req&)> fill)
{
    return [method, fill](PbxGatewayProcessor& test, ServerRep& reply) {
        Req request;
        fill(request);
        // Holds only for a PbxRuntimeChange, which the test guarantees by passing *this.
        return static_cast<PbxRuntimeChange&>(test).call(method, request, reply);
    };
}

// Leaves both IPv6 addresses unset and therefore equal, so the two IPv4 arguments alone decide
// whether the address changed. The modes are there to show that they have no say in the relay
// reload.
Vantrel::pbxserver::SettingUpdateReq settingsFrom(const char* v4, const char* oldV4, const char* mode, const char* oldMode)
{
    Vantrel::pbxserver::SettingUpdateReq r;
    r.set_pbxip_v4(v4);
    r.set_oldpbxip_v4(oldV4);
    r.set_pbxmode(mode);
    r.set_oldpbxmode(oldMode);
    return r;
}

// Checks code, session key and commands. The description is not compared, since the rows carry
// none.
TEST_P(PbxRuntimeChange, postsItsCommandsInOrderAndAnswers)
{
    const auto& c = GetParam();
    // The runner is set up before the request goes out, because the handler asks it for both while
    // answering.
    mRunner.relayEnabled = c.relayEnabled;
    mRunner.transportResult.store(c.transportResult);
    ServerRep reply;
    ASSERT_TRUE(c.send(*this, reply).ok());
    EXPECT_EQ(reply.retcode(), c.code);
    EXPECT_EQ(reply.sessionkey(), "");
    EXPECT_EQ(mRunner.takePosted(), c.posted);
}

// domainFirstSet and domainBothEmpty show that an empty domain posts nothing of its own while the
// tenant is still updated. modeAndAddressKind sets just the new IPv6 address: "::2" against an
// empty old one counts as a change. For relay updates the old and new enabled flags choose the
// command: off to on adds, on to off removes, on to on with limit 20 becoming 10 posts the limit,
// and off to off posts nothing. relayNewLimitNotHeld is posted and still answers 1050002, whereas
// relayUnknown fails before anything is posted.
INSTANTIATE_TEST_SUITE_P(
    Table, PbxRuntimeChange,
    ::testing::Values(
        ChangeCase{"createTenant", sending<Vantrel::CommonServer::CreateTenantReq>(&Stub::CreateTenant, [](auto& r) { r.set_tenantid("t9"); }), 0, {"tenant t9"}},
        ChangeCase{"updateTenant", sending<Vantrel::pbxserver::UpdateTenantReq>(&Stub::UpdateTenant, [](auto& r) { r.set_tenantid("t9"); }), 0, {"tenant t9"}},
        ChangeCase{"destroyTenant", sending<Vantrel::CommonServer::DestroyTenantReq>(&Stub::DestroyTenant, [](auto& r) { r.set_tenantid("t9"); }), 0, {"forget t9"}},
        ChangeCase{"domainMoved", sending<Vantrel::pbxserver::DomainUpdateReq>(&Stub::DomainUpdate, [](auto& r) { r.set_tenantid("t1"); r.set_domain("new.test"); r.set_olddomain("old.test"); }), 0, {"tenant t1", "remove old.test", "add new.test"}},
        ChangeCase{"domainFirstSet", sending<Vantrel::pbxserver::DomainUpdateReq>(&Stub::DomainUpdate, [](auto& r) { r.set_tenantid("t1"); r.set_domain("new.test"); }), 0, {"tenant t1", "add new.test"}},
        ChangeCase{"domainBothEmpty", sending<Vantrel::pbxserver::DomainUpdateReq>(&Stub::DomainUpdate, [](auto& r) { r.set_tenantid("t1"); }), 0, {"tenant t1"}},
        ChangeCase{"onlyModeChanged", sending<Vantrel::pbxserver::SettingUpdateReq>(&Stub::SettingUpdate, [](auto& r) { r = settingsFrom("10.0.0.1", "10.0.0.1", "PUBLIC_NETWORK", "LAN"); }), 0, {"settings"}},
        ChangeCase{"addressChanged", sending<Vantrel::pbxserver::SettingUpdateReq>(&Stub::SettingUpdate, [](auto& r) { r = settingsFrom("10.0.0.2", "10.0.0.1", "", ""); }), 0, {"settings+relay"}},
        ChangeCase{"addressChangedRelayOff", sending<Vantrel::pbxserver::SettingUpdateReq>(&Stub::SettingUpdate, [](auto& r) { r = settingsFrom("10.0.0.2", "10.0.0.1", "", ""); }), 0, {"settings"}, false},
        ChangeCase{"modeAndAddressKind", sending<Vantrel::pbxserver::SettingPbxModeIpUpdateReq>(&Stub::SettingPbxModeIpUpdate, [](auto& r) { r.set_pbxip_v6("::2"); }), 0, {"settings+relay"}},
        ChangeCase{"tlsTransport", sending<Vantrel::pbxserver::TransportsCreateReq>(&Stub::TransportsCreate, [](auto& r) { r.set_protocol("tls"); r.set_port(5061); r.set_tlsdomain("pbx.t1.test"); }), 0, {"transport tls 5061 pbx.t1.test"}},
        ChangeCase{"badTransport", sending<Vantrel::pbxserver::TransportsCreateReq>(&Stub::TransportsCreate, [](auto& r) { r.set_protocol("TLS"); r.set_port(5061); r.set_tlsdomain("../x"); }), 1040001, {"transport TLS 5061 ../x"}, true, TransportChangeResult::BadRequest},
        ChangeCase{"unwritableFiles", sending<Vantrel::pbxserver::TransportsCreateReq>(&Stub::TransportsCreate, [](auto& r) { r.set_protocol("WSS"); r.set_port(443); r.set_tlsdomain("a.test"); }), 503, {"transport WSS 443 a.test"}, true, TransportChangeResult::FilesFailed},
        ChangeCase{"transportRefused", sending<Vantrel::pbxserver::TransportsCreateReq>(&Stub::TransportsCreate, [](auto& r) { r.set_protocol("UDP"); r.set_port(5070); }), 1050002, {"transport UDP 5070 "}, true, TransportChangeResult::Refused},
        ChangeCase{"closeTransport", sending<Vantrel::pbxserver::TransportsDestroyReq>(&Stub::TransportsDestroy, [](auto& r) { r.set_tenantid("t1"); r.set_protocol("TLS"); r.set_port(5061); }), 0, {"close TLS 5061 t1.test"}},
        ChangeCase{"relayCreated", sending<Vantrel::pbxserver::MediaServerCreateReq>(&Stub::MediaServerCreate, [](auto& r) { r.set_name("relay2"); r.set_ip_v4("10.0.0.7"); r.set_port(8894); r.set_max_concurrent_sessions(500); }), 0, {"relay+ relay2 10.0.0.7/10.0.0.7 / 8894 500"}},
        ChangeCase{"relayNameAlone", sending<Vantrel::pbxserver::MediaServerCreateReq>(&Stub::MediaServerCreate, [](auto& r) { r.set_name("relay2"); r.set_port(8894); }), 1040001, {}},
        ChangeCase{"relayNoAddress", sending<Vantrel::pbxserver::MediaServerCreateReq>(&Stub::MediaServerCreate, [](auto& r) { r.set_name("relay2"); r.set_ip_v4("relay.example"); r.set_port(8894); }), 1040001, {}},
        ChangeCase{"relayV6InV4", sending<Vantrel::pbxserver::MediaServerCreateReq>(&Stub::MediaServerCreate, [](auto& r) { r.set_name("relay2"); r.set_ip_v4("fd00::7"); r.set_port(8894); }), 1040001, {}},
        ChangeCase{"relayPortZero", sending<Vantrel::pbxserver::MediaServerCreateReq>(&Stub::MediaServerCreate, [](auto& r) { r.set_name("relay2"); r.set_ip_v4("10.0.0.7"); }), 1040001, {}},
        ChangeCase{"relayDestroyed", sending<Vantrel::pbxserver::MediaServerDestroyReq>(&Stub::MediaServerDestroy, [](auto& r) { r.set_name("relay2"); }), 0, {"relay- relay2"}},
        ChangeCase{"relayDestroyedNoName", sending<Vantrel::pbxserver::MediaServerDestroyReq>(&Stub::MediaServerDestroy, [](auto&) {}), 1040001, {}},
        ChangeCase{"relaySwitchedOn", sending<Vantrel::pbxserver::MediaServerUpdateReq>(&Stub::MediaServerUpdate, [](auto& r) { r.set_name("relay2"); r.set_enabled(true); r.set_max_concurrent_sessions(300); }), 0, {"relay+ relay2 10.0.0.7/10.0.0.7 / 8894 300"}},
        ChangeCase{"builtInSwitchedOn", sending<Vantrel::pbxserver::MediaServerUpdateReq>(&Stub::MediaServerUpdate, [](auto& r) { r.set_name("BUILT_IN_SERVER"); r.set_enabled(true); }), 0, {"relay+ BUILT_IN_SERVER 192.0.2.1/127.0.0.1 2001:db8::1/::1 8896 0"}},
        ChangeCase{"relaySwitchedOff", sending<Vantrel::pbxserver::MediaServerUpdateReq>(&Stub::MediaServerUpdate, [](auto& r) { r.set_name("relay2"); r.set_oldenabled(true); }), 0, {"relay- relay2"}},
        ChangeCase{"relayNewLimit", sending<Vantrel::pbxserver::MediaServerUpdateReq>(&Stub::MediaServerUpdate, [](auto& r) { r.set_name("relay2"); r.set_oldenabled(true); r.set_enabled(true); r.set_max_concurrent_sessions(10); r.set_old_max_concurrent_sessions(20); }), 0, {"limit relay2 10"}},
        ChangeCase{"relayNewLimitNotHeld", sending<Vantrel::pbxserver::MediaServerUpdateReq>(&Stub::MediaServerUpdate, [](auto& r) { r.set_name("relay3"); r.set_oldenabled(true); r.set_enabled(true); r.set_max_concurrent_sessions(10); r.set_old_max_concurrent_sessions(20); }), 1050002, {"limit relay3 10"}},
        ChangeCase{"relayStaysOff", sending<Vantrel::pbxserver::MediaServerUpdateReq>(&Stub::MediaServerUpdate, [](auto& r) { r.set_name("relay2"); r.set_max_concurrent_sessions(10); }), 0, {}},
        ChangeCase{"relayUnknown", sending<Vantrel::pbxserver::MediaServerUpdateReq>(&Stub::MediaServerUpdate, [](auto& r) { r.set_name("gone"); r.set_enabled(true); }), 1050002, {}},
        ChangeCase{"closeForUnreadableTenant", sending<Vantrel::pbxserver::TransportsDestroyReq>(&Stub::TransportsDestroy, [](auto& r) { r.set_tenantid("gone"); r.set_protocol("TLS"); r.set_port(5061); }), 1050002, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The address changes too, so the relay reload is part of the refused post; the gateway has to
// hear that neither was taken.
TEST_F(PbxGatewayProcessor, aSettingChangeThatCannotBePostedIsNoSuccess)
{
    mRunner.posting = false;
    ServerRep reply;
    ASSERT_TRUE(call(&Stub::SettingUpdate, settingsFrom("10.0.0.2", "10.0.0.1", "", ""), reply).ok());
    EXPECT_EQ(reply.retcode(), 1050002u);
    EXPECT_EQ(reply.description(), "Service Unavailable");
}

TEST_F(PbxGatewayProcessor, tenantAndDomainChangesThatCannotBePostedAreNoSuccess)
{
    // The PBX took none of them (down, full queue): the gateway must not believe they applied.
    mRunner.posting = false;
    Vantrel::CommonServer::CreateTenantReq create;
    create.set_tenantid("t9");
    Vantrel::pbxserver::UpdateTenantReq update;
    update.set_tenantid("t9");
    Vantrel::CommonServer::DestroyTenantReq destroy;
    destroy.set_tenantid("t9");
    // Would need three posts, yet the first is refused already; the handler then leaves the old
    // domain alone.
    Vantrel::pbxserver::DomainUpdateReq moved;
    moved.set_tenantid("t1");
    moved.set_domain("new.test");
    moved.set_olddomain("old.test");
    // With neither domain set, the tenant update is the one post this request makes, so its
    // refusal by itself must decide the answer.
    Vantrel::pbxserver::DomainUpdateReq unset;
    unset.set_tenantid("t1");
    // One slot for each of the five requests. The size has to match the indices used below, which
    // are not range-checked.
    std::vector<std::pair<const char*, ServerRep>> replies(5);
    replies[0].first = "createTenant";
    ASSERT_TRUE(call(&Stub::CreateTenant, create, replies[0].second).ok());
    replies[1].first = "updateTenant";
    ASSERT_TRUE(call(&Stub::UpdateTenant, update, replies[1].second).ok());
    replies[2].first = "destroyTenant";
    ASSERT_TRUE(call(&Stub::DestroyTenant, destroy, replies[2].second).ok());
    replies[3].first = "domainMoved";
    ASSERT_TRUE(call(&Stub::DomainUpdate, moved, replies[3].second).ok());
    replies[4].first = "domainBothEmpty";
    ASSERT_TRUE(call(&Stub::DomainUpdate, unset, replies[4].second).ok());
    // Compared in one place after all calls, with the name in the message to tell which kind went
    // wrong.
    for (const auto& [name, reply] : replies) {
        EXPECT_EQ(reply.retcode(), 1050002u) << name;
        EXPECT_EQ(reply.description(), "Service Unavailable") << name;
    }
}

// The update switches relay2 from off to on, because without a change it would post nothing and
// could not be refused.
TEST_F(PbxGatewayProcessor, relayChangesThatCannotBePostedAreNoSuccess)
{
    mRunner.posting = false;
    ServerRep reply;
    Vantrel::pbxserver::MediaServerUpdateReq update;
    update.set_name("relay2");
    update.set_enabled(true);
    ASSERT_TRUE(call(&Stub::MediaServerUpdate, update, reply).ok());
    EXPECT_EQ(reply.retcode(), 1050002u);
    Vantrel::pbxserver::MediaServerDestroyReq destroy;
    destroy.set_name("relay2");
    ASSERT_TRUE(call(&Stub::MediaServerDestroy, destroy, reply).ok());
    EXPECT_EQ(reply.retcode(), 1050002u);
}

// One page request against the three relays that the table expects the runner to have stored.
struct RelayPageCase {
    std::uint32_t pagination;
    std::uint32_t pagesize;
    std::uint32_t code;
    // The expected number of pages, 0 when the request is refused.
    std::uint32_t pageCount;
    // Relay names in listing order; empty both for a refused request and for a page past the end,
    // which `code` tells apart.
    std::vector<std::string> names;
};
// Shows the two inputs, which are enough to identify a row: this table gives its rows no names.
std::ostream& operator<<(std::ostream& os, const RelayPageCase& c)
{
    return os << "page " << c.pagination << " of " << c.pagesize;
}

// Separate from the other parameterised fixtures, so that its tests run with page rows only.
class PbxRelayList : public PbxGatewayProcessor, public ::testing::WithParamInterface<RelayPageCase> {};

// Checks paging and state together: names are collected while each relay's status is compared, and
// then the whole list must match in order.
TEST_P(PbxRelayList, pagesTheStoredRelaysWithTheirState)
{
    const auto& c = GetParam();
    Vantrel::pbxserver::MediaServerListReq request;
    request.set_pagination(c.pagination);
    request.set_pagesize(c.pagesize);
    Vantrel::pbxserver::MediaServerListRep reply;
    ASSERT_TRUE(call(&Stub::MediaServerList, request, reply).ok());
    EXPECT_EQ(reply.retcode(), c.code);
    EXPECT_EQ(reply.page_count(), c.pageCount);
    std::vector<std::string> names;
    // For an empty page this loop compares nothing; the check of `names` after it is what catches
    // a relay listed by mistake.
    for (const auto& relay : reply.mediaservers()) {
        names.push_back(relay.name());
        EXPECT_EQ(relay.status(), relay.name() == "BUILT_IN_SERVER" ? "ONLINE" : "OFFLINE");
    }
    EXPECT_EQ(names, c.names);
    // A refused request must not have its paging echoed, or the reply would look like a valid,
    // empty page.
    if (c.code != 0) {
        EXPECT_EQ(reply.pagination(), 0u);
        EXPECT_EQ(reply.pagesize(), 0u);
    }
}

// Three relays at two to a page make 2 pages: the second holds relay3 alone, and the third is past
// the end, which is an empty success and no error. Pages count from 1, so 0 is refused. A size of
// 100 is the largest accepted: 0 and 101 give 1040001.
INSTANTIATE_TEST_SUITE_P(Table, PbxRelayList,
                         ::testing::Values(RelayPageCase{1, 2, 0, 2, {"BUILT_IN_SERVER", "relay2"}},
                                           RelayPageCase{2, 2, 0, 2, {"relay3"}}, RelayPageCase{3, 2, 0, 2, {}},
                                           RelayPageCase{1, 100, 0, 1, {"BUILT_IN_SERVER", "relay2", "relay3"}},
                                           RelayPageCase{0, 10, 1040001, 0, {}}, RelayPageCase{1, 0, 1040001, 0, {}},
                                           RelayPageCase{1, 101, 1040001, 0, {}}));

// The paging is valid here, so the error can only come from the failed read. An empty list with
// code 0 would tell the gateway that there are no relays.
TEST_F(PbxGatewayProcessor, aFailedRelayListReadIsNoSuccess)
{
    mRunner.listing = false;
    Vantrel::pbxserver::MediaServerListReq request;
    request.set_pagination(1);
    request.set_pagesize(10);
    Vantrel::pbxserver::MediaServerListRep reply;
    ASSERT_TRUE(call(&Stub::MediaServerList, request, reply).ok());
    EXPECT_EQ(reply.retcode(), 1050002u);
    EXPECT_EQ(reply.mediaservers_size(), 0);
}

// 93784 is 86400 + 2 * 3600 + 3 * 60 + 4, hence "1 D 2 H 3 M 4 S", and swapping the two instants
// must not change it.
TEST(PbxUpTime, daysHoursMinutesSecondsEitherWay)
{
    // The first row spells out the tuple type, and the element type of the list is deduced from
    // it; the bare braces after it are converted to that type.
    for (const auto& [start, end, text] : {std::tuple<std::uint64_t, std::uint64_t, const char*>{0, 93784, "1 D 2 H 3 M 4 S"},
                                           {93784, 0, "1 D 2 H 3 M 4 S"}, {5, 5, "0 D 0 H 0 M 0 S"},
                                           {0, 86399, "0 D 23 H 59 M 59 S"}, {0, 86400, "1 D 0 H 0 M 0 S"},
                                           {1000, 1000 + 400 * 86400ull + 61, "400 D 0 H 1 M 1 S"}}) {
        // Preset because formatUpTime() leaves its text alone on failure: a failed call would then
        // show up as "unchanged".
        std::string out = "unchanged";
        formatUpTime(start, end, out);
        EXPECT_EQ(out, text) << start << " .. " << end;
    }
}

// The totals are sums over the three hours the runner supplies and must match them. The load is
// accepted in both its states, so the test has no need to wait until a window has been measured.
TEST_F(PbxGatewayProcessor, summaryAddsTheHoursAndNeverWaitsForALoadSample)
{
    Vantrel::pbxserver::SystemSummaryListReq request;
    request.set_tenantid("t1");
    Vantrel::pbxserver::SystemSummaryListRep reply;
    ASSERT_TRUE(call(&Stub::SystemSummaryList, request, reply).ok());
    EXPECT_EQ(reply.retcode(), 0u);
    EXPECT_EQ(reply.online_extensions(), 5u);
    EXPECT_EQ(reply.call_sessions(), 2u);
    EXPECT_EQ(reply.tenants_count(), 1u);
    EXPECT_EQ(reply.extensions_count(), 14u);
    ASSERT_EQ(reply.per_hour_calls_size(), 3);
    EXPECT_EQ(reply.per_hour_calls(2).per_hour_failed_calls_count_last_24hours(), 4u);
    EXPECT_EQ(reply.succeeded_calls_count_last_24hours(), 5u);
    EXPECT_EQ(reply.failed_calls_count_last_24hours(), 5u);
    EXPECT_EQ(reply.calls_count_last_24hours(), 10u);
    // The time depends on when the test runs, so the shape is checked and not the numbers.
    EXPECT_TRUE(std::regex_match(reply.up_time(), std::regex("[0-9]+ D [0-9]+ H [0-9]+ M [0-9]+ S"))) << reply.up_time();
    // 4294967295 is -1 cast to 32 unsigned bits, the handler's value for a load not measured yet;
    // anything else must be a percentage.
    EXPECT_TRUE(reply.cpu_usage() <= 100u || reply.cpu_usage() == 4294967295u) << reply.cpu_usage();
    EXPECT_LE(reply.memory_usage(), 100u);

    // A tenant that cannot be read and an empty id both make the runner's summary fail. The
    // handler returns before it formats the time, so up_time has to be empty.
    for (const char* tenant : {"gone", ""}) {
        request.set_tenantid(tenant);
        reply.Clear();
        ASSERT_TRUE(call(&Stub::SystemSummaryList, request, reply).ok());
        EXPECT_EQ(reply.retcode(), 1050002u) << "'" << tenant << "'";
        EXPECT_EQ(reply.description(), "Service Unavailable");
        EXPECT_EQ(reply.up_time(), "");
    }
}

// Samples one kind that would post several commands and one that would open a transport; both
// requests are well formed, so the refused caller is the only obstacle.
TEST_F(PbxGatewayProcessor, aRefusedCallerChangesNothing)
{
    mRunner.allowed = false;
    ServerRep reply;
    Vantrel::pbxserver::DomainUpdateReq domain;
    domain.set_tenantid("t1");
    domain.set_domain("new.test");
    ASSERT_TRUE(call(&Stub::DomainUpdate, domain, reply).ok());
    EXPECT_EQ(reply.retcode(), 1043006u);
    Vantrel::pbxserver::TransportsCreateReq transport;
    transport.set_protocol("UDP");
    transport.set_port(5070);
    ASSERT_TRUE(call(&Stub::TransportsCreate, transport, reply).ok());
    EXPECT_EQ(reply.retcode(), 1043006u);
    // Nothing was taken from the list in between, so this one check covers both requests.
    EXPECT_TRUE(mRunner.takePosted().empty());
}

} // namespace
} // namespace VantPBX

