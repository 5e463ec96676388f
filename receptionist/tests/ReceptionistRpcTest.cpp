/*
 * Drives a real manager inside the test process through its RPC port, with its configuration and
 * media files in a scratch folder. A request travels from the stub to the manager, which replies,
 * changes its settings and stored rooms, writes the configuration file and queues slower work such
 * as reloads. Tests therefore wait for the queue to drain before comparing the reply, the file,
 * the stored rooms, the running rooms and the SIP accounts. A room needs the SIP settings first,
 * so most scenarios start the manager, push those and then create. The last tests use a manager of
 * their own without the fixture.
 */
#include "VtTestPaths.hpp"
#include "common/http/HttpClient.hpp"
#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "receptionist/RoomJson.hpp"
#include "receptionist/tests/ReceptionistWorld.hpp"
#include "rpc/support/ReplyCodes.hpp"
#include "rpc/testing/RestartCases.hpp"
#include "rpc/testing/SourceProxy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace Vantrel::receptionist;
using Vantrel::receptionist::test::ReceptionistWorld;
namespace codes = Vantrel::rpc::replycode;

// Replies are compared with these as whole text, so the order of the members and the spacing are
// part of what is checked.
const std::string kDenied = R"({"err_code":1043001,"msg":"Permission denied"})";
const std::string kBadParameter = R"({"err_code":1040001,"msg":"Parameter incorrect"})";
const std::string kNoRoom = R"({"err_code":1044001,"msg":"Already exists"})";
const std::string kNotRunning = R"({"err_code":6044001,"msg":"VR Extension incorrect"})";

/// Stands in for the SIP library where a test needs receptionists online: takes every
/// account and remembers the ones it holds.
class AcceptingSipLibrary final : public SipLibrary {
public:
    /// With `refusing`, every account is refused while it is set.
    explicit AcceptingSipLibrary(std::set<std::string>& users, const std::atomic<bool>* refusing = nullptr)
        : mUsers(users), mRefusing(refusing)
    {
    }
    std::int32_t initialize() override { return 0; }
    void uninitialize() override {}
    std::int32_t setRtpPortRange(int, int, int, int) override { return 0; }
    std::int32_t addAccount(const SipAccount& account) override
    {
        // Checked before anything is recorded, so a refused account uses up no id and does not
        // appear in the test's set.
        if (mRefusing != nullptr && mRefusing->load()) {
            return kSipTransportBusy;
        }
        mAccounts[mNext] = account.user + "@" + account.domain + "/" + account.transports;
        mUsers.insert(mAccounts[mNext]);
        // Ids count up from 0 and are not given out again after a removal, so an old id cannot hit
        // a newer account.
        return mNext++;
    }
    void removeAccount(std::int32_t id) override
    {
        // The test's set is keyed by text and the manager knows only the id, so the text is looked
        // up before the entry is erased. An unknown id makes an empty entry here, which the next
        // line removes again.
        mUsers.erase(mAccounts[id]);
        mAccounts.erase(id);
    }
    std::int32_t registerAccount(std::int32_t, int) override { return 0; }

private:
    // Owned by the test and held by reference, so it must live until the last account has been
    // removed.
    std::set<std::string>& mUsers;
    // Atomic because the test switches it from its own thread while a manager that is already
    // running may be reading it.
    const std::atomic<bool>* mRefusing;
    std::map<std::int32_t, std::string> mAccounts;
    std::int32_t mNext = 0;
};

// SetUp prepares only the folder; a test calls start() itself, since it chooses the SIP library
// and the addresses the manager accepts. Until then the manager and the stub are null, and the
// request helpers need both.
class ReceptionistRpc : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(mWorld.prepare(error)) << error;
    }

    // Leaving host out and passing an empty list are different things: the first hands the manager
    // no list at all, the second a list that names no address.
    void start(std::unique_ptr<SipLibrary> library, std::optional<std::vector<Vantrel::rpc::PeerAddress>> host = {})
    {
        auto options = mWorld.options();
        options.hostAddresses = std::move(host);
        mManager = std::make_unique<IVRManager>(options, std::move(library));
        ASSERT_EQ(mManager->start(), 0);
        // The stub is made from the port the manager reports after starting, because that is where
        // it really listens.
        mStub = mWorld.stub(mManager->rpcPort());
        ASSERT_NE(mStub, nullptr);
    }

    // A reply can arrive while work it queued is still waiting, so checks on accounts, running
    // rooms or a cleaned media folder come after this call. Where a test leaves it out before a
    // check, it demands that the effect is there when the reply arrives.
    void settle() { ASSERT_TRUE(Vantrel::test::waitFor([this] { return mManager->tasksDone(); })); }

    // Request and Reply are named by the caller, as Reply cannot be deduced from the arguments;
    // the method is a pointer to a member of the stub. A transport error is recorded as a test
    // failure here, while a refusal by the server is an ordinary reply whose retcode the caller
    // checks.
    template <typename Request, typename Reply, typename Call>
    Reply call(Call method, const Request& request)
    {
        grpc::ClientContext context;
        // The deadline turns a call that hangs into a failed test instead of a run that does not
        // end.
        context.set_deadline(std::chrono::system_clock::now() + 10s);
        Reply reply;
        const auto status = ((*mStub).*method)(&context, request, &reply);
        EXPECT_TRUE(status.ok()) << status.error_message();
        return reply;
    }

    // The address a greeting is fetched from travels in urlpath, apart from the room's JSON
    // document, which only names the prompt. Left empty, the request carries no such address.
    Common::ServerRep create(const std::string& tenant, const std::string& data, const std::string& urlpath = {})
    {
        vr::ServerCreateReq request;
        request.set_tenantid(tenant);
        request.set_data(data);
        request.set_urlpath(urlpath);
        return call<vr::ServerCreateReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::ServerCreate,
                                                            request);
    }

    Common::ServerRep update(const std::string& tenant, const std::string& data, const std::string& urlpath = {})
    {
        vr::ServerUpdateReq request;
        request.set_tenantid(tenant);
        request.set_data(data);
        request.set_urlpath(urlpath);
        return call<vr::ServerUpdateReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::ServerUpdate,
                                                            request);
    }

    Common::ServerRep destroy(const std::string& tenant, const std::string& number)
    {
        vr::ServerDestroyReq request;
        request.set_tenantid(tenant);
        request.set_virtual_receptionist_number(number);
        return call<vr::ServerDestroyReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::ServerDestroy,
                                                             request);
    }

    Common::ServerRep retrieve(const std::string& tenant, const std::string& number)
    {
        vr::ServerRetrieveReq request;
        request.set_tenantid(tenant);
        request.set_virtual_receptionist_number(number);
        return call<vr::ServerRetrieveReq, Common::ServerRep>(
            &vr::VirtualReceptionistServerRPC::Stub::ServerRetrieve, request);
    }

    // Creating and updating take different message types with the same three fields, so the flag
    // decides which one is sent. The tenant is fixed to acme.
    Common::ServerRep urlAction(bool update, const std::string& number, const std::string& data)
    {
        vr::ServerCreateReq request;
        request.set_tenantid("acme");
        request.set_virtual_receptionist_number(number);
        request.set_data(data);
        if (!update) {
            return call<vr::ServerCreateReq, Common::ServerRep>(
                &vr::VirtualReceptionistServerRPC::Stub::ServerURLActionCreate, request);
        }
        vr::ServerUpdateReq changed;
        changed.set_tenantid("acme");
        changed.set_virtual_receptionist_number(number);
        changed.set_data(data);
        return call<vr::ServerUpdateReq, Common::ServerRep>(
            &vr::VirtualReceptionistServerRPC::Stub::ServerURLActionUpdate, changed);
    }

    // Gives acme a domain and the PBX address. Without these settings a create is refused, so this
    // comes before the first room, and it waits until the work the update queued is done.
    void pushSipSettings()
    {
        EXPECT_EQ(updateSipInfo("acme.example", "UDP").retcode(), 0u);
        settle();
    }
    /// acme's domain and the PBX's transport, on 127.0.0.1:5060.
    Common::ServerRep updateSipInfo(const std::string& domain, const std::string& protocol)
    {
        Common::SipInfoUpdateReq sip;
        sip.set_tenantid("acme");
        sip.set_domain(domain);
        sip.set_pbxip("127.0.0.1");
        sip.set_protocol(protocol);
        sip.set_port(5060);
        return call<Common::SipInfoUpdateReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::SipInfoUpdate,
                                                                 sip);
    }

    /// A real HTTP server handing out `body` as a greeting: its URL, or empty when it
    /// never answered. It must answer, on a port nobody else took between the look for a
    /// free one and its bind (another process's connection), before the manager starts:
    /// else another port.
    std::string serveGreeting(const std::string& body)
    {
        // A server that answered is kept and its URL returned at once. A second call while it runs
        // skips the loop and returns an empty string.
        for (int attempt = 0; attempt < 3 && !mGreetings; ++attempt) {
            const auto port = Vantrel::test::freeTcpPort();
            if (port == mWorld.port())
                continue;   // the manager's RPC port
            const auto url = "http://127.0.0.1:" + std::to_string(port) + "/";
            mGreetings = std::make_unique<Vantrel::test::ChildProcess>(
                std::vector<std::string>{"/usr/bin/python3",
                                         std::string(VT_SOURCE_DIR) + "/receptionist/tests/data/url_endpoint.py",
                                         std::to_string(port), (mWorld.bin() / "requests.log").string(), body},
                (mWorld.bin() / "server.out").string());
            // The body is compared as well, so another program that happens to answer on this port
            // is not taken for the greeting server.
            const auto answers = [&] {
                std::string got;
                return Vantrel::httpGet(url, got, {}, {}) == 0 && got == body;
            };
            if (mGreetings->started() && Vantrel::test::waitFor(answers, std::chrono::seconds(10)))
                return url;
            // Ends this child before the next port is tried, and lets the loop condition hold
            // again.
            mGreetings.reset();
        }
        return {};
    }

    /// A URL whose fetch fails: nothing listens there.
    static std::string deadUrl()
    {
        return "http://127.0.0.1:" + std::to_string(Vantrel::test::freeTcpPort()) + "/gone.wav";
    }

    /// The greeting file of a stored room; empty when the number is not stored.
    std::filesystem::path greetingOf(const std::string& number) const
    {
        // Searches the stored rooms and not the running ones, so a room that is offline is found
        // too. The tenant is looked for first because at() throws when it is missing.
        const auto stored = mManager->storedRooms();
        if (stored.count("acme") != 0)
            for (const auto& [id, room] : stored.at("acme"))
                if (room.getExtensionNumber() == number)
                    return mWorld.media() / room.getPromptDiskName();
        return {};
    }

    /// The settings and stored rooms the manager holds, in the file's form.
    std::string heldJson() const
    {
        // The reader serves only as a container here: its read() is not called, so the text shows
        // what the manager has in memory and owes nothing to the file's content. Comparing it
        // before and after a request reveals a change in the settings or rooms that the text
        // contains.
        JSONReader reader(mWorld.configFile().string());
        reader.settings = mManager->settings();
        reader.rooms = mManager->storedRooms();
        return configurationJson(reader);
    }

    /// The files of the media folder.
    std::set<std::string> mediaFiles() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(mWorld.media()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The order of these members is also the order of teardown, reversed: the stub goes first,
    // then the manager, the account set, the greeting server and last the folder they work in.
    test::ReceptionistWorld mWorld;
    std::unique_ptr<Vantrel::test::ChildProcess> mGreetings;
    std::set<std::string> mAccounts; // outlives the manager, whose rooms remove theirs
    std::unique_ptr<IVRManager> mManager;
    std::unique_ptr<vr::VirtualReceptionistServerRPC::Stub> mStub;
};

// Names no prompt, so creating this room needs no greeting server. The password is a word that
// occurs nowhere else in the document, which lets a test search a reply for it.
const std::string kRoom = R"({"access_token":"t","virtual_receptionist_number":"300",)"
                          R"("virtual_receptionist_password":"secret","name":"Desk","key1":["END_CALL",""]})";
/// kRoom's update to the name "Lobby".
const std::string kRenamed = R"({"access_token":"t","virtual_receptionist_number":"300","name":"Lobby"})";
// Tests make variants by replacing the first 1,2, the id or the name in this text. Those pieces
// must stay in it, since replace() throws when find() has found nothing.
const std::string kAction = R"({"access_token":"t","virtual_receptionist_number":"300","id":"u1","name":"lookup",)"
                            R"("type":"DTMF","requesturl":"http://h/","method":"get","dtmflist":"1,2","status":true})";

// The pieces are joined without escaping, so the number and the prompt must not contain quotes or
// backslashes.
std::string withPrompt(const std::string& number, const std::string& prompt = "hello.wav")
{
    return R"({"virtual_receptionist_number":")" + number + R"(","virtual_receptionist_password":"pw",)"
           R"("name":"Desk","prompt":")" + prompt + R"("})";
}

// A file that cannot be opened reads as empty text, so comparing with the expected bytes also
// covers a missing file.
std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ReceptionistRpc, aNewGreetingIsFetchedIntoTheMediaFolderAndAFailedFetchLeavesNoFile)
{
    const auto url = serveGreeting("RIFF greeting bytes");
    ASSERT_FALSE(url.empty()) << "the HTTP server never answered";
    start(std::make_unique<AcceptingSipLibrary>(mAccounts));
    pushSipSettings();
    // The prompt in the document names the file, and the URL tells where its bytes come from; the
    // reply has to be 0 before the stored room is looked up.
    ASSERT_EQ(create("acme", withPrompt("301"), url + "hello.wav").retcode(), 0u);
    settle();
    EXPECT_EQ(contentOf(greetingOf("301")), "RIFF greeting bytes");
    EXPECT_EQ(greetingOf("301").extension(), ".wav");

    // A room whose greeting cannot be fetched is refused and not kept.
    const auto refused = create("acme", withPrompt("302"), deadUrl());
    EXPECT_EQ(refused.retcode(), codes::kAppFailure);
    EXPECT_EQ(refused.description(), kBadParameter);
    settle();
    EXPECT_TRUE(greetingOf("302").empty());
    // The quotes belong to the search: they match the number as a JSON string and not digits
    // inside a port or an id.
    EXPECT_EQ(mWorld.readConfig().find("\"302\""), std::string::npos);
    // The folder must hold exactly the greeting of 301, so a partly fetched file of the refused
    // room would show as an extra name.
    EXPECT_EQ(mediaFiles(), std::set<std::string>{greetingOf("301").filename().string()});
}

// A new greeting that cannot be fetched, by an update or by a create over the running
// room, is refused and changes nothing: the room keeps its record and plays the greeting
// it has, whose file stays. One that is fetched replaces the old one, whose file goes.
TEST_F(ReceptionistRpc, aNewGreetingThatCannotBeFetchedKeepsTheOldOne)
{
    const auto url = serveGreeting("RIFF old greeting");
    ASSERT_FALSE(url.empty()) << "the HTTP server never answered";
    start(std::make_unique<AcceptingSipLibrary>(mAccounts));
    pushSipSettings();
    ASSERT_EQ(create("acme", withPrompt("301"), url + "hello.wav").retcode(), 0u);
    settle();
    const auto old = greetingOf("301");
    ASSERT_EQ(contentOf(old), "RIFF old greeting");
    // Memory and file are remembered separately, because a refused change could be undone in one
    // and remain in the other.
    const auto held = heldJson();
    const auto onDisk = mWorld.readConfig();
    const std::string changed = R"({"access_token":"t","virtual_receptionist_number":"301","prompt":"new.wav"})";
    // Both ways of replacing a greeting are tried twice, first with an address where nothing
    // listens and then with the running server. The refused round comes first and must leave the
    // old file in place for the second.
    const std::vector<std::pair<const char*, std::function<Common::ServerRep(const std::string&)>>> changes = {
        {"ServerUpdate", [&](const std::string& from) { return update("acme", changed, from); }},
        {"ServerCreate over the running room",
         [&](const std::string& from) { return create("acme", withPrompt("301", "new.wav"), from); }},
    };
    for (const auto& [name, change] : changes) {
        const auto reply = change(deadUrl());
        EXPECT_EQ(reply.retcode(), codes::kAppFailure) << name;
        EXPECT_EQ(reply.description(), kBadParameter) << name;
        settle();
        EXPECT_EQ(mWorld.readConfig(), onDisk) << name;
        EXPECT_EQ(heldJson(), held) << name;
        // The running room has its own record beside the stored one, so its file name is checked
        // as well: it is the one a caller would hear.
        const auto* running = mManager->findRoom("acme", "301");
        ASSERT_NE(running, nullptr) << name;
        EXPECT_EQ(running->room().getPromptDiskName(), old.filename().string()) << name;
        EXPECT_EQ(contentOf(old), "RIFF old greeting") << name;
        EXPECT_EQ(mediaFiles(), std::set<std::string>{old.filename().string()}) << name;
    }
    for (const auto& [name, change] : changes) {
        // Read again in each round, since the change before it has already replaced the greeting.
        const auto before = greetingOf("301");
        EXPECT_EQ(change(url + "new.wav").retcode(), 0u) << name;
        settle();
        const auto fetched = greetingOf("301");
        // Both rounds ask for new.wav and still the file differs from the one before, so the name
        // on disk is not simply the prompt's name and a new file does not overwrite the one in
        // use.
        EXPECT_NE(fetched, before) << name;
        EXPECT_EQ(fetched.extension(), ".wav") << name;
        EXPECT_EQ(mManager->findRoom("acme", "301")->room().getPromptDiskName(), fetched.filename().string()) << name;
        EXPECT_EQ(mediaFiles(), std::set<std::string>{fetched.filename().string()}) << name << ": the old file goes";
    }
}

// A room that cannot come online (its SIP transport cannot be had) is refused: it is not
// stored, its greeting goes, and a stored room of its number that is not running stays.
TEST_F(ReceptionistRpc, aRoomThatCannotComeOnlineIsRefusedAndLeavesNothingBehind)
{
    const auto url = serveGreeting("RIFF greeting bytes");
    ASSERT_FALSE(url.empty()) << "the HTTP server never answered";
    std::atomic<bool> refusing{false};
    start(std::make_unique<AcceptingSipLibrary>(mAccounts, &refusing));
    pushSipSettings();
    ASSERT_EQ(create("acme", withPrompt("300"), url + "hello.wav").retcode(), 0u);
    settle();
    const auto staleGreeting = greetingOf("300");
    ASSERT_EQ(contentOf(staleGreeting), "RIFF greeting bytes");
    // The tenant's rooms come online again and this one cannot: it stays stored, offline.
    refusing = true;
    // The changed domain makes the tenant's rooms register anew, and the library now refuses. The
    // update itself still answers 0, since the settings were taken.
    ASSERT_EQ(updateSipInfo("moved.example", "udp").retcode(), 0u);
    settle();
    // Confirms the starting point of the loop below: the room is not running, while its record and
    // greeting are still there.
    ASSERT_EQ(retrieve("acme", "300").description(), kNotRunning);
    const auto held = heldJson();
    const auto onDisk = mWorld.readConfig();
    // 301 has no stored room and 300 has one that is offline. A refused create must leave the same
    // state for both: nothing added for 301, and nothing of the older record lost for 300.
    for (const char* number : {"301", "300"}) {
        const auto reply = create("acme", withPrompt(number), url + "hello.wav");
        EXPECT_EQ(reply.retcode(), codes::kAppFailure) << number;
        EXPECT_EQ(reply.description(), kBadParameter) << number;
        settle();
        EXPECT_EQ(mWorld.readConfig(), onDisk) << number;
        EXPECT_EQ(heldJson(), held) << number;
        // The greeting server is up, so the fetch can succeed and the refusal comes from the SIP
        // side. The file fetched for the refused room has to go, and the stale one has to stay.
        EXPECT_EQ(mediaFiles(), std::set<std::string>{staleGreeting.filename().string()}) << number;
        EXPECT_EQ(mManager->runningRooms(), 0u) << number;
    }
    EXPECT_EQ(contentOf(staleGreeting), "RIFF greeting bytes");
}

TEST_F(ReceptionistRpc, receptionistLivesFromCreateToDestroyAndTheFileFollows)
{
    start(std::make_unique<AcceptingSipLibrary>(mAccounts));
    pushSipSettings();
    // The settings were pushed as UDP and are held in lower case, while the account string below
    // writes the transport in capitals.
    EXPECT_EQ(mManager->settings().sipTransport, "udp");
    ASSERT_EQ(create("acme", kRoom).retcode(), 0u);
    settle();
    EXPECT_EQ(mAccounts, (std::set<std::string>{"300@acme.example/UDP:8922"}));

    auto shown = retrieve("acme", "300");
    ASSERT_EQ(shown.retcode(), 0u) << shown.description();
    EXPECT_NE(shown.description().find(R"("key1":["END_CALL",""])"), std::string::npos) << shown.description();
    // The password was part of the create request and must not come back in a description.
    EXPECT_EQ(shown.description().find("secret"), std::string::npos);

    // The order gives three outcomes: the first request stores the action, the same id again is
    // refused as a bad parameter, and a number without a room gets a different error.
    EXPECT_EQ(urlAction(false, "300", kAction).retcode(), 0u);
    EXPECT_EQ(urlAction(false, "300", kAction).description(), kBadParameter) << "the same id again";
    EXPECT_EQ(urlAction(false, "999", kAction).description(), kNoRoom);
    auto changed = kAction;
    // Turns the matching list from 1,2 into 7. The id stays u1, so the update finds the action
    // stored above.
    changed.replace(changed.find("1,2"), 3, "7");
    EXPECT_EQ(urlAction(true, "300", changed).retcode(), 0u);
    // The running receptionist follows at once: its next caller is matched against it.
    const auto* running = mManager->findRoom("acme", "300");
    ASSERT_NE(running, nullptr);
    const auto runningActions = running->room().urlActions();
    ASSERT_EQ(runningActions.size(), 1u);
    EXPECT_EQ(runningActions[0].dtmfList, "7");

    vr::ServerURLActionListReq list;
    list.set_tenantid("acme");
    list.set_virtual_receptionist_number("300");
    const auto listed = call<vr::ServerURLActionListReq, vr::ServerURLActionListRep>(
        &vr::VirtualReceptionistServerRPC::Stub::ServerURLActionList, list);
    // Still one entry: the update changed the action in place and did not add a second.
    ASSERT_EQ(listed.urlactions_size(), 1);
    EXPECT_EQ(listed.urlactions(0).dtmfmatchlist(), "7");
    EXPECT_TRUE(listed.urlactions(0).enable());
    EXPECT_EQ(listed.virtual_receptionist_number(), "300");
    // There is no wait before this check, so the file must already hold the change when the reply
    // arrives.
    EXPECT_NE(mWorld.readConfig().find(R"("dtmflist":"7")"), std::string::npos) << "kept on disk at once";

    vr::ServerURLActionRetrieveReq one;
    one.set_tenantid("acme");
    one.set_virtual_receptionist_number("300");
    // No action has this id. The answer is still a success, with a document whose id and type are
    // empty, so a caller has to look at the id and not at the retcode.
    one.set_id("none");
    const auto empty = call<vr::ServerURLActionRetrieveReq, Common::ServerRep>(
        &vr::VirtualReceptionistServerRPC::Stub::ServerURLActionRetrieve, one);
    EXPECT_EQ(empty.retcode(), 0u);
    EXPECT_NE(empty.description().find(R"("id":"","type":"")"), std::string::npos) << empty.description();

    EXPECT_EQ(update("acme", kRenamed).retcode(), 0u);
    settle();
    EXPECT_NE(retrieve("acme", "300").description().find(R"("name":"Lobby")"), std::string::npos);
    EXPECT_NE(mWorld.readConfig().find(R"("name":"Lobby")"), std::string::npos);

    EXPECT_EQ(destroy("acme", "300").retcode(), 0u);
    settle();
    // Destroying the room also removes its account from the library, not just its record.
    EXPECT_TRUE(mAccounts.empty());
    const auto gone = retrieve("acme", "300");
    EXPECT_EQ(gone.retcode(), codes::kAppFailure);
    EXPECT_EQ(gone.description(), kNotRunning);
    EXPECT_EQ(mWorld.readConfig().find("\"300\""), std::string::npos);
}

TEST_F(ReceptionistRpc, anUpdateOfAStoredRoomThatIsNotRunningIsKeptOnDisk)
{
    std::atomic<bool> refusing{false};
    start(std::make_unique<AcceptingSipLibrary>(mAccounts, &refusing));
    pushSipSettings();
    ASSERT_EQ(create("acme", kRoom).retcode(), 0u);
    settle();
    // The tenant's rooms come online again and this one cannot: it stays stored, offline.
    refusing = true;
    // Answers 0 although the room cannot register again: the reply is about the settings, and the
    // reload runs behind it.
    EXPECT_EQ(updateSipInfo("moved.example", "udp").retcode(), 0u);
    settle();
    // Makes sure the room is really offline. Otherwise the update below would take the way of a
    // running room and the test would prove nothing about a stored one.
    ASSERT_EQ(retrieve("acme", "300").description(), kNotRunning);

    // Accepted without a running room, so the stored record is what changes. The new name is then
    // looked for in the file, where the next start would read it.
    EXPECT_EQ(update("acme", kRenamed).retcode(), 0u);
    settle();
    EXPECT_NE(mWorld.readConfig().find(R"("name":"Lobby")"), std::string::npos) << mWorld.readConfig();
}

// A change that a reply reports at once and whose file cannot be written (a folder that
// is not empty where its new text goes first stops the write, also for root) is refused
// and undone: the server goes on with what the file holds, queues no reload and makes,
// changes or takes offline no room, so the next start finds what the gateway was told.
TEST_F(ReceptionistRpc, aChangeThatCannotBeWrittenIsRefusedAndUndone)
{
    start(std::make_unique<AcceptingSipLibrary>(mAccounts));
    pushSipSettings();
    ASSERT_EQ(create("acme", kRoom).retcode(), 0u);
    settle();
    // Puts the action u1 in place, so that the update and the removal in the list below have
    // something to change.
    ASSERT_EQ(urlAction(false, "300", kAction).retcode(), 0u);
    const auto accounts = mAccounts;
    ASSERT_EQ(accounts.size(), 1u);

    using Stub = vr::VirtualReceptionistServerRPC::Stub;
    auto added = kAction;
    // Id, name and matching list all differ from those of u1, so this request cannot be refused as
    // a duplicate.
    added.replace(added.find("\"u1\""), 4, "\"u2\"");
    added.replace(added.find("lookup"), 6, "second");
    added.replace(added.find("1,2"), 3, "5");
    auto changed = kAction;
    changed.replace(changed.find("1,2"), 3, "7");
    vr::ServerURLActionDestroyReq removed;
    removed.set_tenantid("acme");
    removed.set_virtual_receptionist_number("300");
    removed.set_id("u1");
    Common::CreateTenantReq tenant;
    tenant.set_tenantid("beta");
    Common::DestroyTenantReq gone;
    gone.set_tenantid("acme");
    Common::SipInfoUpdateReq sip;
    sip.set_tenantid("acme");
    // Domain, address, transport and port all differ from the current values, so a part that was
    // not undone shows up in the comparison.
    sip.set_domain("moved.example");
    sip.set_pbxip("127.0.0.2");
    sip.set_protocol("tcp");
    sip.set_port(5070);
    auto another = kRoom;
    another.replace(another.find("\"300\""), 5, "\"301\"");
    auto replaced = kRoom;
    replaced.replace(replaced.find("Desk"), 4, "Front");
    // Names the tenant and no rooms. A full sync replaces the table, so one that went through by
    // mistake would take room 300 away.
    vr::SyncAllInfoReq sync;
    auto* domain = sync.add_domaininfos();
    domain->set_tenantid("acme");
    domain->set_domain("acme.example");
    sync.mutable_pbxipinfo()->set_pbxip("127.0.0.2");
    sync.mutable_transportsinfo()->set_protocol("udp");
    sync.mutable_transportsinfo()->set_port(5060);
    Common::ServerRestartReq restart;
    restart.set_rpcport(Vantrel::test::freeTcpPort());
    // The requests are kept as callables and sent one after another while the file cannot be
    // written. Since each must be undone completely, they all start from the same state:
    // DestroyTenant comes before the creates, which still need acme.
    const std::vector<std::pair<const char*, std::function<Common::ServerRep()>>> changes = {
        {"ServerURLActionCreate", [&] { return urlAction(false, "300", added); }},
        {"ServerURLActionUpdate", [&] { return urlAction(true, "300", changed); }},
        {"ServerURLActionDestroy",
         [&] { return call<vr::ServerURLActionDestroyReq, Common::ServerRep>(&Stub::ServerURLActionDestroy, removed); }},
        {"CreateTenant", [&] { return call<Common::CreateTenantReq, Common::ServerRep>(&Stub::CreateTenant, tenant); }},
        {"DestroyTenant", [&] { return call<Common::DestroyTenantReq, Common::ServerRep>(&Stub::DestroyTenant, gone); }},
        {"SipInfoUpdate", [&] { return call<Common::SipInfoUpdateReq, Common::ServerRep>(&Stub::SipInfoUpdate, sip); }},
        {"SyncAllInfo", [&] { return call<vr::SyncAllInfoReq, Common::ServerRep>(&Stub::SyncAllInfo, sync); }},
        {"ServerCreate of a new room", [&] { return create("acme", another); }},
        {"ServerCreate over a running room", [&] { return create("acme", replaced); }},
        {"ServerUpdate", [&] { return update("acme", kRenamed); }},
        {"ServerDestroy", [&] { return destroy("acme", "300"); }},
        // The service stays where the file says it listens (the calls below reach it there).
        {"ServerRestart to another port",
         [&] { return call<Common::ServerRestartReq, Common::ServerRep>(&Stub::ServerRestart, restart); }},
    };
    // Puts the name and the action u1 of the running room into one text. The stored rooms are
    // compared separately, because a change could be undone there and still have reached the room
    // that takes calls.
    const auto runningActions = [this] {
        const auto* room = mManager->findRoom("acme", "300");
        return room == nullptr ? std::string("none")
                               : room->room().getName() + " " +
                                     urlActionDocument("300", room->room().getURLAction("u1"));
    };
    // These are taken before the blocker exists, after the room and its action have been written
    // successfully.
    const std::string onDisk = mWorld.readConfig();
    const std::string before = heldJson();
    const std::string running = runningActions();
    const std::filesystem::path blocker = mWorld.configFile().string() + ".part";
    std::filesystem::create_directory(blocker);
    // The file inside keeps the folder from being empty, so it can be neither removed nor replaced
    // as an empty folder could be.
    std::ofstream(blocker / "keep") << "x";
    for (const auto& [name, change] : changes) {
        const auto reply = change();
        EXPECT_EQ(reply.retcode(), codes::kAppFailure) << name;
        // A different error from the one for bad parameters, which shows that the request itself
        // was accepted and failed on the write.
        EXPECT_EQ(reply.description(), R"({"err_code":1050001,"msg":"Internal server error"})") << name;
        settle();
        EXPECT_EQ(heldJson(), before) << name;
        EXPECT_EQ(mWorld.readConfig(), onDisk) << name;
        EXPECT_EQ(runningActions(), running) << name;
        EXPECT_EQ(mAccounts, accounts) << name << ": no reload, no room taken offline";
    }
    // With the folder gone the update that was refused above is sent again, which shows that the
    // failures left nothing behind that blocks later writes.
    std::filesystem::remove_all(blocker);
    EXPECT_EQ(urlAction(true, "300", changed).retcode(), 0u) << "a file that can be written again takes changes";
    EXPECT_NE(mWorld.readConfig().find(R"("dtmflist":"7")"), std::string::npos);
}

// One document and the error it must give. The flag sends it as an update instead of a create, and
// the description is compared as whole text.
struct BadRequest {
    const char* name;
    bool update;
    std::string data;
    std::string description;
};

// GoogleTest uses this to print the parameter of a failing case by its name.
std::ostream& operator<<(std::ostream& out, const BadRequest& c)
{
    return out << c.name;
}

class BadDocuments : public ReceptionistRpc, public testing::WithParamInterface<BadRequest> {};

TEST_P(BadDocuments, failWithTheirErrorAndChangeNothing)
{
    start(std::make_unique<AcceptingSipLibrary>(mAccounts));
    // Taken after the start and compared by size at the end, so the test does not depend on how
    // many tenants a fresh start holds.
    const auto before = mManager->storedRooms();
    Common::ServerRep reply;
    if (GetParam().update) {
        reply = update("acme", GetParam().data);
    } else {
        reply = create("acme", GetParam().data);
    }
    EXPECT_EQ(reply.retcode(), codes::kAppFailure);
    EXPECT_EQ(reply.description(), GetParam().description);
    settle();
    EXPECT_EQ(mManager->storedRooms().size(), before.size());
    EXPECT_EQ(mManager->runningRooms(), 0u);
}

// The first three documents are faulty in themselves. The last one is well formed but names a
// number without a room, so it gets the other error.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDocuments,
    testing::Values(BadRequest{"createNotJson", false, "{nope", kBadParameter},
                    BadRequest{"createWithoutPassword", false,
                               R"({"access_token":"t","virtual_receptionist_number":"1","name":"x"})", kBadParameter},
                    BadRequest{"updateWithoutNumber", true, R"({"access_token":"t","name":"x"})", kBadParameter},
                    BadRequest{"updateOfUnknownNumber", true,
                               R"({"access_token":"t","virtual_receptionist_number":"1"})", kNoRoom}),
    [](const testing::TestParamInfo<BadRequest>& info) { return std::string(info.param.name); });

TEST_F(ReceptionistRpc, withoutTheLibraryACreatedRoomIsRefused)
{
    start(makeAbsentSipLibrary());
    // The settings are taken also without a SIP library. They are pushed so that missing settings
    // cannot be the reason for the refusal.
    pushSipSettings();
    const auto refused = create("acme", kRoom);
    EXPECT_EQ(refused.retcode(), codes::kAppFailure);
    EXPECT_EQ(refused.description(), kBadParameter);
    settle();
    EXPECT_EQ(retrieve("acme", "300").description(), kNotRunning);
    // The index operator gives an empty table also when the tenant has no entry, so both forms of
    // having no rooms pass.
    EXPECT_TRUE(mManager->storedRooms()["acme"].empty()) << "a room that did not come online is not stored";
}

TEST_F(ReceptionistRpc, stoppedServerRefusesChangesButAnswersPingAndStart)
{
    start(makeAbsentSipLibrary());
    const auto stop = [this] {
        return call<Common::ServerStopReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::ServerStop,
                                                             Common::ServerStopReq());
    };
    EXPECT_EQ(stop().retcode(), 0u);
    // Stopping a server that is already stopped answers 0 again.
    EXPECT_EQ(stop().retcode(), 0u);
    EXPECT_TRUE(mManager->stopped());
    const auto refused = create("acme", kRoom);
    EXPECT_EQ(refused.retcode(), codes::kPermissionDenied);
    EXPECT_EQ(refused.description(), kDenied);
    const auto ping = call<Common::PingReq, Common::PingRep>(&vr::VirtualReceptionistServerRPC::Stub::Ping,
                                                            Common::PingReq());
    // A stopped server still answers a ping with success; the flag, not the retcode, tells that it
    // is not serving.
    EXPECT_EQ(ping.retcode(), 0);
    EXPECT_FALSE(ping.isstarted());
    // The reply carries the id of this very manager, also while it is stopped.
    EXPECT_EQ(ping.life_id(), mManager->lifeId());
    const auto status = call<Common::ServerStatusShowReq, Common::ServerStatusShowRep>(
        &vr::VirtualReceptionistServerRPC::Stub::ServerStatusShow, Common::ServerStatusShowReq());
    EXPECT_EQ(status.retcode(), 0u);
    EXPECT_FALSE(status.isstarted());
    EXPECT_EQ((call<Common::ServerStartReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::ServerStart,
                                                               Common::ServerStartReq())
                   .retcode()),
              0u);
    EXPECT_FALSE(mManager->stopped());
    // The same request now fails with another error than when the server was stopped, so it has
    // passed the check for the stopped state.
    EXPECT_EQ(create("acme", kRoom).description(), kBadParameter) << "admitted: only no library to bring it online";
}

TEST_F(ReceptionistRpc, callerFromAnotherAddressIsRefusedEverywhere)
{
    // The empty list names no address the manager could count as its own host.
    start(makeAbsentSipLibrary(), std::vector<Vantrel::rpc::PeerAddress>{});
    // Passes the connection on, so that the manager sees it coming from another source address.
    // The stub is replaced by one that goes through the proxy.
    Vantrel::rpc::testkit::SourceProxy proxy(mManager->rpcPort());
    mStub = mWorld.stub(proxy.port());
    ASSERT_NE(mStub, nullptr);
    const auto ping = call<Common::PingReq, Common::PingRep>(&vr::VirtualReceptionistServerRPC::Stub::Ping,
                                                            Common::PingReq());
    // A refused ping has a code of its own, while the other calls return permission denied.
    EXPECT_EQ(ping.retcode(), codes::kAppPingRefused);
    EXPECT_FALSE(ping.isstarted());
    const auto status = call<Common::ServerStatusShowReq, Common::ServerStatusShowRep>(
        &vr::VirtualReceptionistServerRPC::Stub::ServerStatusShow, Common::ServerStatusShowReq());
    EXPECT_EQ(status.retcode(), codes::kPermissionDenied);
    EXPECT_EQ(status.description(), kDenied);
    Common::CreateTenantReq tenant;
    tenant.set_tenantid("evil");
    EXPECT_EQ((call<Common::CreateTenantReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::CreateTenant,
                                                                tenant)
                   .retcode()),
              codes::kPermissionDenied);
    EXPECT_EQ((call<Common::ServerStopReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::ServerStop,
                                                              Common::ServerStopReq())
                   .retcode()),
              codes::kPermissionDenied);
    // The codes alone would not prove much, so the state is read from the manager itself: it still
    // serves and the tenant was not added.
    EXPECT_FALSE(mManager->stopped());
    EXPECT_EQ(mManager->settings().domains.count("evil"), 0u);
}

TEST_F(ReceptionistRpc, fullSyncReplacesTheTableAndNumbersFromHundred)
{
    start(std::make_unique<AcceptingSipLibrary>(mAccounts));
    vr::SyncAllInfoReq sync;
    auto* domain = sync.add_domaininfos();
    domain->set_tenantid("acme");
    domain->set_domain("acme.example");
    sync.mutable_pbxipinfo()->set_pbxip("127.0.0.1");
    sync.mutable_transportsinfo()->set_protocol("TCP");
    sync.mutable_transportsinfo()->set_port(5060);
    for (const char* number : {"300", "301"}) {
        auto* entry = sync.add_serverinfos();
        entry->set_tenantid("acme");
        entry->set_data(std::string(R"({"virtual_receptionist_number":")") + number +
                        R"(","virtual_receptionist_password":"pw","name":"n"})");
    }
    // This entry has no tenant and an empty document. It is passed over without failing the sync
    // and takes no number, so the rooms get 100 and 101.
    sync.add_serverinfos()->set_data("{}");
    EXPECT_EQ((call<vr::SyncAllInfoReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::SyncAllInfo, sync)
                   .retcode()),
              0u);
    settle();
    auto rooms = mManager->storedRooms();
    ASSERT_EQ(rooms["acme"].size(), 2u);
    EXPECT_EQ(rooms["acme"].count(100), 1u);
    EXPECT_EQ(rooms["acme"].count(101), 1u);
    EXPECT_EQ(mAccounts, (std::set<std::string>{"300@acme.example/TCP:8922", "301@acme.example/TCP:8922"}));

    // The list is 300, 301 and the empty entry. Removing the first leaves 301 and the empty one,
    // so index 1 then removes the empty one and 301 is left alone.
    sync.mutable_serverinfos()->DeleteSubrange(0, 1);
    sync.mutable_serverinfos()->DeleteSubrange(1, 1);
    EXPECT_EQ((call<vr::SyncAllInfoReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::SyncAllInfo, sync)
                   .retcode()),
              0u);
    settle();
    rooms = mManager->storedRooms();
    ASSERT_EQ(rooms["acme"].size(), 1u) << "the room no longer named leaves";
    // 301 had 101 before and now has 100: the ids are given anew with each full sync, so the
    // number identifies a room and the id does not.
    EXPECT_EQ(rooms["acme"].at(100).getExtensionNumber(), "301");
    EXPECT_EQ(mAccounts, (std::set<std::string>{"301@acme.example/TCP:8922"}));
}

// Between a full sync that numbers the rooms anew and the reload it queues, the running
// rooms still have their old ids: a URL-action change reaches the running room of its
// number, not the one that had its new id.
TEST_F(ReceptionistRpc, aUrlActionChangeRightAfterARenumberingSyncReachesItsOwnRoom)
{
    start(std::make_unique<AcceptingSipLibrary>(mAccounts));
    const auto sync = [this](const std::vector<const char*>& numbers) {
        vr::SyncAllInfoReq request;
        auto* domain = request.add_domaininfos();
        domain->set_tenantid("acme");
        domain->set_domain("acme.example");
        request.mutable_pbxipinfo()->set_pbxip("127.0.0.1");
        request.mutable_transportsinfo()->set_protocol("udp");
        request.mutable_transportsinfo()->set_port(5060);
        for (const char* number : numbers) {
            auto* entry = request.add_serverinfos();
            entry->set_tenantid("acme");
            entry->set_data(std::string(R"({"virtual_receptionist_number":")") + number +
                            R"(","virtual_receptionist_password":"pw","name":"n"})");
        }
        return call<vr::SyncAllInfoReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::SyncAllInfo,
                                                           request)
            .retcode();
    };
    // After this sync 300 is stored as 100 and 301 as 101, and both run under these ids.
    ASSERT_EQ(sync({"300", "301"}), 0u);
    settle();
    ASSERT_EQ(mManager->runningRooms(), 2u);
    // The reload waits behind a slow task: 300 is stored as 101, which 301 runs as.
    mManager->postTask([] { std::this_thread::sleep_for(1s); });
    // Putting 299 in front moves the others up: 299 becomes 100, 300 becomes 101 and 301 becomes
    // 102. The action is sent without waiting, while the slow task still holds the reload back.
    ASSERT_EQ(sync({"299", "300", "301"}), 0u);
    ASSERT_EQ(urlAction(false, "300", kAction).retcode(), 0u);
    const auto actionsOf = [this](const std::string& number) {
        const auto* room = mManager->findRoom("acme", number);
        // 99 marks a room that is not running. Returning 0 would make a missing room look like one
        // without actions, which is what is expected of 301.
        return room == nullptr ? std::size_t{99} : room->room().urlActions().size();
    };
    EXPECT_EQ(actionsOf("300"), 1u);
    EXPECT_EQ(actionsOf("301"), 0u);
    settle();
    // Checked again after the reload, when the rooms run under their new ids: the action must have
    // been stored with 300 as well.
    EXPECT_EQ(actionsOf("300"), 1u);
    EXPECT_EQ(actionsOf("301"), 0u);
}

TEST_F(ReceptionistRpc, settingsUpdatesKeepAnUnknownTransportAndTenantsNeedAName)
{
    start(makeAbsentSipLibrary());
    pushSipSettings();
    // No tenant or domain is set in this request, so it is about the PBX alone and the domain of
    // acme has to stay as it was.
    Common::SipInfoUpdateReq tls;
    tls.set_pbxip("127.0.0.1");
    tls.set_protocol("TLS");
    tls.set_port(5061);
    EXPECT_EQ((call<Common::SipInfoUpdateReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::SipInfoUpdate,
                                                                 tls)
                   .retcode()),
              0u);
    auto settings = mManager->settings();
    EXPECT_EQ(settings.sipTransport, "udp") << "TLS is no transport of the rooms";
    EXPECT_EQ(settings.sipPort, 5061) << "the port is taken all the same";
    EXPECT_EQ(settings.getDomain("acme"), "acme.example");

    // A tenant without a name is answered with 0 and yet not added: the single domain counted
    // below is that of acme.
    Common::CreateTenantReq unnamed;
    EXPECT_EQ((call<Common::CreateTenantReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::CreateTenant,
                                                                unnamed)
                   .retcode()),
              0u);
    EXPECT_EQ(mManager->settings().domains.size(), 1u);
    Common::DestroyTenantReq gone;
    gone.set_tenantid("acme");
    EXPECT_EQ((call<Common::DestroyTenantReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::DestroyTenant,
                                                                 gone)
                   .retcode()),
              0u);
    EXPECT_TRUE(mManager->settings().domains.empty());
    // Searches for the bare name, so a room list, a domain or another entry that still mentions
    // the tenant would be found.
    EXPECT_EQ(mWorld.readConfig().find("acme"), std::string::npos);
}

TEST_F(ReceptionistRpc, aSipPortBeyondTheRangeIsIgnoredAndTheFileStillReadsBack)
{
    start(makeAbsentSipLibrary());
    pushSipSettings();
    // 65536 is the first value beyond 16 bits and would become 0 if cut to them. 2147483648 no
    // longer fits a signed 32-bit number, and 4294967295 would turn into -1 there.
    for (const std::uint32_t port : {65536u, 2147483648u, 4294967295u}) {
        Common::SipInfoUpdateReq sip;
        sip.set_pbxip("127.0.0.1");
        sip.set_protocol("udp");
        sip.set_port(port);
        EXPECT_EQ((call<Common::SipInfoUpdateReq, Common::ServerRep>(
                       &vr::VirtualReceptionistServerRPC::Stub::SipInfoUpdate, sip)
                       .retcode()),
                  0u);
        // The request is answered with 0 and the port is still the 5060 pushed at the start, so
        // the retcode does not tell whether the port was taken.
        EXPECT_EQ(mManager->settings().sipPort, 5060) << port;

        vr::SyncAllInfoReq sync;
        auto* domain = sync.add_domaininfos();
        domain->set_tenantid("acme");
        domain->set_domain("acme.example");
        sync.mutable_pbxipinfo()->set_pbxip("127.0.0.1");
        // A valid transport that differs from the current one, so it would be noticed if it were
        // taken without its port.
        sync.mutable_transportsinfo()->set_protocol("tcp");
        sync.mutable_transportsinfo()->set_port(port);
        EXPECT_EQ((call<vr::SyncAllInfoReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::SyncAllInfo,
                                                               sync)
                       .retcode()),
                  0u);
        EXPECT_EQ(mManager->settings().sipPort, 5060) << port;
        EXPECT_EQ(mManager->settings().sipTransport, "udp") << "the transport goes with its port";
    }
    settle();
    // A fresh reader parses the file as a start would, which shows that the requests have not left
    // a number in it that cannot be read back.
    JSONReader reader(mWorld.configFile().string());
    EXPECT_TRUE(reader.read()) << mWorld.readConfig();
    EXPECT_EQ(reader.settings.sipPort, 5060);
}

// The reply comes once the file names the new port, also behind a slow task, so that a
// caller told 0 can count on the next start listening there; then to the same port again,
// which it must let go before it listens there anew.
TEST_F(ReceptionistRpc, restartWithAPortMovesTheServiceThere)
{
    start(makeAbsentSipLibrary());
    const auto moved = Vantrel::test::freeTcpPort();
    ASSERT_NE(moved, 0);
    // The first round moves the service to another port. The second names the port it already
    // listens on, so the listener has to be closed before it can be opened again.
    for (int round = 0; round < 2; ++round) {
        // Keeps the queue busy for 300 ms, so the move cannot already be over by chance when the
        // request arrives.
        mManager->postTask([] { std::this_thread::sleep_for(300ms); });
        Common::ServerRestartReq restart;
        restart.set_rpcport(moved);
        EXPECT_EQ((call<Common::ServerRestartReq, Common::ServerRep>(
                       &vr::VirtualReceptionistServerRPC::Stub::ServerRestart, restart)
                       .retcode()),
                  0u)
            << round;
        // Checked before the wait: when the reply arrives, settings and file must already name the
        // new port, even if the service has yet to move.
        EXPECT_EQ(mManager->settings().pbxConnectStr, "0.0.0.0:" + std::to_string(moved)) << round;
        EXPECT_NE(mWorld.readConfig().find("\"pbxConnectStr\":\"0.0.0.0:" + std::to_string(moved) + "\""),
                  std::string::npos)
            << round;
        settle();
        ASSERT_EQ(mManager->rpcPort(), moved) << round;
        // The old stub is tied to the port it was made for, so the ping needs a new one to reach
        // the service where it listens now.
        mStub = mWorld.stub(moved);
        const auto ping = call<Common::PingReq, Common::PingRep>(&vr::VirtualReceptionistServerRPC::Stub::Ping,
                                                                Common::PingReq());
        EXPECT_EQ(ping.retcode(), 0) << round;
        EXPECT_TRUE(ping.isstarted()) << round;
    }
}

// Two moves asked at once: the call waiting for its own move must not hold up the other's,
// whose old server waits for every call on it before it is shut down.
TEST_F(ReceptionistRpc, twoRestartsAtOnceAreBothAnswered)
{
    start(makeAbsentSipLibrary());
    const std::vector<int> ports{Vantrel::test::freeTcpPort(), Vantrel::test::freeTcpPort()};
    ASSERT_NE(ports[0], ports[1]);
    // Both calls are on the old server before the first move starts.
    mManager->postTask([] { std::this_thread::sleep_for(300ms); });
    // Sized before the threads start. Each thread writes only its own element and the vector does
    // not grow meanwhile, so no lock is needed.
    std::vector<grpc::Status> statuses(ports.size());
    std::vector<std::thread> callers;
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // The index is copied because the loop changes it while the thread runs. The rest is
        // captured by reference and stays valid until the threads have been joined below.
        callers.emplace_back([&, i] {
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + 10s);
            Common::ServerRestartReq request;
            request.set_rpcport(static_cast<std::uint32_t>(ports[i]));
            Common::ServerRep reply;
            statuses[i] = mStub->ServerRestart(&context, request, &reply);
        });
    }
    for (auto& caller : callers)
        caller.join();
    // Half of the calls' own deadline. If one call held up the other, the wait would last until
    // that deadline at 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    // A call may end with another error, since its server is shut down by the moves. What is ruled
    // out is that it waited in vain until its deadline.
    for (const auto& status : statuses)
        EXPECT_NE(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
    settle();
    const int port = mManager->rpcPort();
    // The two requests race, so either port may be the final one. The saved address must then name
    // the same port, or the next start would listen elsewhere.
    EXPECT_TRUE(port == ports[0] || port == ports[1]) << port;
    EXPECT_EQ(mManager->settings().pbxConnectStr, "0.0.0.0:" + std::to_string(port));
    mStub = mWorld.stub(port);
    EXPECT_TRUE((call<Common::PingReq, Common::PingRep>(&vr::VirtualReceptionistServerRPC::Stub::Ping,
                                                       Common::PingReq())
                     .isstarted()));
}

TEST_F(ReceptionistRpc, aRestartToAPortThatCannotBeHadKeepsTheServiceWhereItIs)
{
    start(std::make_unique<AcceptingSipLibrary>(mAccounts));
    pushSipSettings();
    ASSERT_EQ(create("acme", kRoom).retcode(), 0u);
    settle();
    const std::set<std::string> online{"300@acme.example/UDP:8922"};
    ASSERT_EQ(mAccounts, online);
    // Stopped, so a restart that went ahead would show: it serves again, with its room.
    ASSERT_EQ((call<Common::ServerStopReq, Common::ServerRep>(&vr::VirtualReceptionistServerRPC::Stub::ServerStop,
                                                              Common::ServerStopReq())
                   .retcode()),
              0u);
    settle();
    // Stopping takes the rooms offline, so an account that appears later can only come from a
    // restart that went ahead.
    ASSERT_TRUE(mAccounts.empty());
    const std::string saved = "0.0.0.0:" + std::to_string(mWorld.port());
    ASSERT_EQ(mManager->settings().pbxConnectStr, saved);
    const Vantrel::rpc::tests::RestartCases restarts;
    // The service is stopped once, before the loop, and an accepted case starts it again. Refused
    // cases expect it to be still stopped, so in this list they have to come before an accepted
    // one.
    for (const auto& c : restarts.cases()) {
        Common::ServerRestartReq request;
        request.set_rpcport(c.port);
        const auto reply = call<Common::ServerRestartReq, Common::ServerRep>(
            &vr::VirtualReceptionistServerRPC::Stub::ServerRestart, request);
        EXPECT_EQ(reply.retcode(), c.retCode) << c.what;
        EXPECT_EQ(reply.description(), c.description) << c.what;
        settle();
        // Holds for the accepted cases too: they lead back to the port the service already had.
        EXPECT_EQ(mManager->rpcPort(), mWorld.port()) << c.what;
        const auto ping = call<Common::PingReq, Common::PingRep>(&vr::VirtualReceptionistServerRPC::Stub::Ping,
                                                                Common::PingReq());
        EXPECT_EQ(ping.retcode(), 0) << c.what << ": the old port still answers";
        EXPECT_EQ(ping.isstarted(), !c.refused) << c.what;
        // A restart that goes ahead brings the stored room online again, while a refused one must
        // leave the account set empty.
        EXPECT_EQ(mAccounts, !c.refused ? online : std::set<std::string>{}) << c.what;
        // The next start of the program listens where the service is, not where it could not be.
        EXPECT_EQ(mManager->settings().pbxConnectStr, saved) << c.what;
        EXPECT_NE(mWorld.readConfig().find("\"pbxConnectStr\":\"" + saved + "\""), std::string::npos)
            << mWorld.readConfig();
    }
}

TEST(ReceptionistStart, damagedConfigurationIsLeftAloneAndNothingListens)
{
    ReceptionistWorld world;
    std::string error;
    ASSERT_TRUE(world.prepare(error)) << error;
    // Written before the manager is made, so its first read meets the damaged text.
    std::ofstream(world.configFile()) << "{damaged";
    IVRManager manager(world.options());
    EXPECT_EQ(manager.start(), -1);
    // Port 0 means here that no listener was opened. The file is compared afterwards because
    // writing defaults over it would lose what could still be repaired by hand.
    EXPECT_EQ(manager.rpcPort(), 0);
    EXPECT_EQ(world.readConfig(), "{damaged");
}

TEST(ReceptionistStart, firstStartWithoutFileServesAndWritesTheListenAddress)
{
    ReceptionistWorld world;
    std::string error;
    ASSERT_TRUE(world.prepare(error)) << error;
    IVRManager manager(world.options());
    ASSERT_EQ(manager.start(), 0);
    EXPECT_EQ(manager.rpcPort(), world.port());
    // The address is written by the start itself, without a request having changed anything.
    EXPECT_NE(world.readConfig().find("\"pbxConnectStr\":\"0.0.0.0:" + std::to_string(world.port()) + "\""),
              std::string::npos);
}

TEST(ReceptionistLines, theTwoHundredAndFirstCallFindsNoLine)
{
    ReceptionistWorld world;
    std::string error;
    ASSERT_TRUE(world.prepare(error)) << error;
    IVRManager manager(world.options());
    // The manager is not started: lines can be taken and returned without a running service.
    for (int line = 0; line < 200; ++line) {
        ASSERT_TRUE(manager.acquireLine());
    }
    // The refused attempt must not count as a line taken. One release is therefore enough for the
    // next call to get through.
    EXPECT_FALSE(manager.acquireLine());
    manager.releaseLine();
    EXPECT_TRUE(manager.acquireLine());
}

} // namespace
