// The voicemail server's calls against SIPp: its account registers at a SIPp registrar,
// a SIPp caller leaves a message (the recording is a file of the caller's tone, the
// mailbox lists it), and the mailbox owner works the menus with keys sent as SIP INFO.
#include "VtTestPaths.hpp"
#include "common/util/testing/FileSizeLimit.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/dao/tests/DatabaseRefusing.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/ToneAnalysis.hpp"
#include "media/tests/UlawTone.hpp"
#include "tests/pbx/Sipp.hpp"
#include "voicemail/InstanceMgr.hpp"
#include "voicemail/UserAgentSipLibrary.hpp"
#include "voicemail/tests/VoicemailHarness.hpp"

#include <gtest/gtest.h>
#include <pqxx/pqxx>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace Vantrel::voicemail;
using namespace std::chrono_literals;
using Vantrel::test::waitFor;
using VantPBX::calltest::fillMarkers;
using VantPBX::calltest::readFile;
using VantPBX::calltest::Sipp;
namespace fs = std::filesystem;

constexpr const char* kTenant = "vmcalls";
constexpr const char* kVoicemailNumber = "800";
constexpr const char* kMailbox = "101";
constexpr const char* kCaller = "200";
constexpr double kToneHz = 1000.0;
constexpr int kRtpRange = 4 * UserAgentSipLibrary::kMaximumSessions;
constexpr unsigned kLeasedPorts = 8 + 2 * (kRtpRange + 2);

fs::path scenarioFolder() { return fs::path(VT_SOURCE_DIR) / "voicemail/tests/data/sipp"; }

/// How a test call ends.
enum class Ending { CallerHangsUp, ServerHangsUp };

/// Where a test call comes from: the address SIPp sends from (and takes its media on),
/// and the sent-by host its INVITE's Via claims ("[local_ip]": the true one).
struct CallerPeer {
    const char* address = "127.0.0.1";
    const char* viaHost = "[local_ip]";
};

/// A SIPp call scenario from the template: the caller, extra INVITE headers, the keys it
/// presses (one INFO each) and who ends the call.
std::string callScenario(const std::string& caller, const std::string& headers, const std::string& keys,
                         const fs::path& audio, int waitMs, int gapMs, int lingerMs, Ending ending,
                         const CallerPeer& peer)
{
    const std::string press = readFile(scenarioFolder() / "keypress.xml.part");
    std::string presses;
    int cseq = 2;
    for (const char key : keys) {
        presses += fillMarkers(press, {{"@KEY@", std::string(1, key)}, {"@CSEQ@", std::to_string(cseq++)}});
    }
    return fillMarkers(readFile(scenarioFolder() / "call_with_keys.xml.in"),
                       {{"@KEYPRESSES@", presses},
                        {"@ENDING@", readFile(scenarioFolder() / (ending == Ending::CallerHangsUp
                                                                      ? "hangup_caller.xml.part"
                                                                      : "hangup_server.xml.part"))},
                        {"@HEADERS@", headers},
                        {"@VIAHOST@", peer.viaHost},
                        {"@CALLER@", caller},
                        {"@AUDIO@", audio.string()},
                        {"@WAIT@", std::to_string(waitMs)},
                        {"@GAP@", std::to_string(gapMs)},
                        {"@LINGER@", std::to_string(lingerMs)}});
}

class CallFlow : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access("/usr/bin/sipp", X_OK), 0) << "sip-tester is a test dependency";
        std::string error;
        ASSERT_TRUE(mWorld.prepare(error)) << error;
        auto& config = mWorld.config();
        config.sipLocalAddress = "127.0.0.1";
        config.promptFolder = VT_PROMPT_FOLDER;
        config.passwordKeyPath = (mWorld.root() / "no-such.key").string();
        mFolder = mWorld.root() / "sipp";
        fs::create_directories(mFolder);
        writeTone();

        // The accounts' six local ports and the library's RTP ranges (four ports a call for
        // its 100 calls, audio and video), held from the tests of this and any other
        // checkout that lease theirs, above the ports programs take by themselves (the
        // library's own range begins at 20000); callers dial the port the accounts were
        // opened on.
        mPorts = Vantrel::test::leaseUdpPortBlockAboveEphemeral(kLeasedPorts);
        ASSERT_NE(mPorts.first(), 0) << "no block of " << kLeasedPorts << " free UDP ports";
        config.sipFirstLocalPort = mPorts.first();
        const int audio = mPorts.first() + 8;
        const int video = audio + kRtpRange + 2;
        const MediaPortRanges media{audio, audio + kRtpRange, video, video + kRtpRange};

        mRegistrarPort = Vantrel::test::freeUdpPorts(1).front();
        sql("UPDATE setting SET value = '127.0.0.1' WHERE name = 'pbx_ipv4'");
        sql("INSERT INTO transport(protocol, port) VALUES ('UDP', " + std::to_string(mRegistrarPort) + ")");
        ASSERT_EQ(mDao.init(config.dbSettings(), config.redisEndpoint()), Vantrel::DaoResult::Ok);
        Vantrel::TenantInfo tenant;
        tenant.name = kTenant;
        tenant.domain = "vm.test";
        tenant.password = "5f4dcc3b5aa765d61d8327deb882cf99";
        tenant.voicemail.vm_ext_id = kVoicemailNumber;
        tenant.voicemail.vm_password = "";
        tenant.voicemail.vm_min_valid_duration = 1;
        ASSERT_EQ(mDao.createTenant(tenant), Vantrel::DaoResult::Ok);
        bool duplicate = false;
        ASSERT_EQ(mDao.updateTenantDomain(kTenant, tenant.domain, duplicate), Vantrel::DaoResult::Ok);
        for (const char* number : {kMailbox, kCaller}) {
            Vantrel::ExtensionRecord extension;
            extension.number = number;
            extension.password = "secret";
            extension.voicemail.enabled = true;
            extension.voicemail.pinRequired = false;
            extension.voicemail.currentGreeting = "Default";
            ASSERT_EQ(mDao.createExtension(kTenant, extension), Vantrel::DaoResult::Ok) << number;
        }

        mRegistrar = std::make_unique<Sipp>(
            mFolder, "registrar",
            std::vector<std::string>{"-sf", (scenarioFolder() / "registrar.xml").string(), "-m", "1", "-t", "u1",
                                     "-i", "127.0.0.1", "-p", std::to_string(mRegistrarPort)});
        // No host address but loopback is trusted, so that another loopback address of this
        // host stands for a peer other than the PBX.
        mManager = std::make_unique<InstanceMgr>(&mWorld.config(), makeUserAgentSipLibrary("127.0.0.1", media),
                                                 std::vector<Vantrel::rpc::PeerAddress>{});
        ASSERT_EQ(mManager->start(), MgrResult::Ok);
        ASSERT_TRUE(waitFor([&] { return mManager->readyCount() == 1; }, 20s))
            << "the voicemail account did not register:\n"
            << mRegistrar->screen();
        mSipPort = "127.0.0.1:" + std::to_string(mManager->localPort());
    }

    void TearDown() override
    {
        if (mManager) {
            mManager->coreRunning = false;
            mManager->stop();
        }
        if (HasFailure()) {
            for (const auto& entry : fs::directory_iterator(mWorld.root() / "data/log")) {
                std::cout << "---- " << entry.path().filename().string() << "\n" << readFile(entry.path());
            }
        }
        (void)mDao.close();
    }

    void sql(const std::string& statement)
    {
        pqxx::connection connection(mWorld.database().connectionString());
        pqxx::work work(connection);
        work.exec(statement);
        work.commit();
    }

    /// The caller's audio: a 1 kHz tone as raw PCMU, which SIPp streams in a loop.
    void writeTone() { Vantrel::media::testing::writeUlawTone(tonePath(), kToneHz); }
    fs::path tonePath() const { return mFolder / "tone.ulaw"; }

    /// Places one call to the voicemail number from mPeer and waits until SIPp has hung up;
    /// `duringCall` runs once SIPp has started, for as long as the call lasts.
    void call(const std::string& name, const std::string& caller, const std::string& headers,
              const std::string& keys, int waitMs, int gapMs, int lingerMs, Ending ending = Ending::CallerHangsUp,
              const std::function<void(const std::function<void()>& wait)>& duringCall = nullptr)
    {
        const fs::path scenario = mFolder / (name + ".xml");
        std::ofstream(scenario) << callScenario(caller, headers, keys, tonePath(), waitMs, gapMs, lingerMs, ending, mPeer);
        Sipp peer(mFolder, name,
                  {"-sf", scenario.string(), "-s", kVoicemailNumber, mSipPort, "-m", "1", "-t", "u1", "-i",
                   mPeer.address, "-p", std::to_string(Vantrel::test::freeUdpPorts(1).front()), "-mp",
                   std::to_string(Vantrel::test::freeUdpPortBlock(4, 33000, 39000)), "-trace_msg", "-message_file",
                   (mFolder / (name + "-messages.txt")).string()});
        const auto wait = [&] {
            ASSERT_EQ(peer.wait(60s), 0) << peer.screen() << readFile(mFolder / (name + "-errors.txt"))
                                         << readFile(mFolder / (name + "-messages.txt"));
            ASSERT_TRUE(waitFor([&] { return mManager->sessionCount() == 0; }, 10s)) << "the call was not closed";
        };
        if (duringCall) {
            duringCall(wait);
        } else {
            wait();
        }
    }

    /// Stops the manager, which writes its log out, and gives the text of its log files.
    std::string logAfterStop()
    {
        mManager->coreRunning = false;
        mManager->stop();
        mManager.reset();
        std::string logs;
        for (const auto& entry : fs::directory_iterator(mWorld.root() / "data/log")) {
            logs += readFile(entry.path());
        }
        return logs;
    }

    std::vector<Vantrel::MailRecord> mails()
    {
        std::vector<Vantrel::MailRecord> out;
        EXPECT_EQ(mDao.listMail(kTenant, kMailbox, out), Vantrel::DaoResult::Ok);
        return out;
    }
    fs::path mailFile(const std::string& uniqueId) const
    {
        return mWorld.voicemail() / kTenant / kMailbox / "mails" / (uniqueId + ".wav");
    }

    /// A caller leaves a message in the mailbox the PBX names: greeting, beep, then about
    /// six seconds of the tone before the caller hangs up.
    Vantrel::MailRecord leaveMessage()
    {
        call("leave", kCaller, std::string("\n      vantrel-vm-receiver: <sip:") + kMailbox + "@vm.test>", "", 15000,
             0, 0);
        Vantrel::MailRecord kept;
        EXPECT_TRUE(waitFor([&] { return mails().size() == 1; }, 10s)) << "no message row";
        const auto listed = mails();
        if (!listed.empty()) {
            kept = listed.front();
        }
        return kept;
    }

    test::VoicemailWorld mWorld;
    Vantrel::DAO mDao;
    fs::path mFolder;
    Vantrel::test::UdpPortLease mPorts;
    std::string mSipPort;  // the accounts' address, where callers send
    std::uint16_t mRegistrarPort = 0;
    std::unique_ptr<Sipp> mRegistrar;
    std::unique_ptr<InstanceMgr> mManager;
    CallerPeer mPeer;
};

TEST_F(CallFlow, aCallerLeavesAMessageThatIsRecordedAndListed)
{
    const auto mail = leaveMessage();
    ASSERT_FALSE(mail.uniqueId.empty());
    EXPECT_EQ(mail.receiver, kMailbox);
    EXPECT_EQ(mail.sender, kCaller);
    EXPECT_EQ(mail.status, 1);
    EXPECT_EQ(mail.senderDomain, "vm.test");

    Vantrel::media::WavReader reader;
    ASSERT_EQ(reader.open(mailFile(mail.uniqueId).string()), Vantrel::media::WavResult::Ok);
    std::vector<std::int16_t> pcm(reader.totalFrames());
    pcm.resize(reader.read(pcm.data(), pcm.size()));
    const auto rate = static_cast<std::size_t>(reader.sampleRate());
    ASSERT_GT(pcm.size(), 2 * rate) << "the message holds less than two seconds";
    // What the caller said: the tone, from the start of the recording to its end.
    const std::size_t margin = rate / 5;
    const auto tone = Vantrel::media::testing::analyzeTone(pcm.data() + margin, pcm.size() - 2 * margin,
                                                           reader.sampleRate());
    EXPECT_NEAR(tone.frequency, kToneHz, 20);
    EXPECT_GT(tone.snrDb, 10);
}

TEST_F(CallFlow, aRecordingTheDiskCannotHoldIsNotKept)
{
    // The message's six seconds need some 190 KiB; the file may grow to 64 KiB, as on a
    // disk that fills up while the caller speaks. SIPp started before the limit and is
    // not bound by it.
    call("full", kCaller, std::string("\n      vantrel-vm-receiver: <sip:") + kMailbox + "@vm.test>", "", 15000, 0, 0,
         Ending::CallerHangsUp, [](const std::function<void()>& wait) {
             const Vantrel::test::FileSizeLimit limit(64 * 1024);
             ASSERT_TRUE(limit.ok());
             wait();
         });
    EXPECT_TRUE(mails().empty()) << "a message whose recording could not be written out was kept";
    const fs::path folder = mWorld.voicemail() / kTenant / kMailbox / "mails";
    EXPECT_TRUE(fs::is_empty(folder)) << "the cut recording was left in the mailbox";
}

TEST_F(CallFlow, aMessageWhoseRowCannotBeWrittenLeavesNoRecording)
{
    // Only the insert of a message row fails; the call's reads of the tenant and its
    // extensions go on as before.
    sql("CREATE FUNCTION refuse_mail() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'no message rows'; END $$");
    sql("CREATE TRIGGER refuse_mail BEFORE INSERT ON voicemail FOR EACH ROW EXECUTE FUNCTION refuse_mail()");
    call("norow", kCaller, std::string("\n      vantrel-vm-receiver: <sip:") + kMailbox + "@vm.test>", "", 15000, 0,
         0);
    EXPECT_TRUE(mails().empty());
    const fs::path folder = mWorld.voicemail() / kTenant / kMailbox / "mails";
    EXPECT_TRUE(fs::is_empty(folder)) << "a recording without a row was left in the mailbox";
}

struct MenuCase {
    const char* name;
    const char* keys;   // after the welcome: main menu, count, message, message menu
    bool kept;          // the message row and file are still there afterwards
    std::uint16_t status;
    Ending ending;      // 0 says goodbye and the server hangs up
};

std::ostream& operator<<(std::ostream& out, const MenuCase& c) { return out << c.name; }

/// The header the PBX adds to a call to the voicemail number from an extension whose
/// digest it checked.
std::string checkedCaller(const std::string& number) { return "\n      vantrel-vm-caller: " + number; }

class MailboxMenus : public CallFlow, public testing::WithParamInterface<MenuCase> {};

TEST_P(MailboxMenus, theOwnerWorksTheMenusWithKeys)
{
    const auto& c = GetParam();
    const auto mail = leaveMessage();
    ASSERT_FALSE(mail.uniqueId.empty());
    ASSERT_TRUE(fs::exists(mailFile(mail.uniqueId)));
    // The owner calls the voicemail number: a key skips the welcome (no PIN is asked),
    // then the keys of the case, each while the prompt before it still plays.
    call(c.name, kMailbox, checkedCaller(kMailbox), std::string("1") + c.keys, 500, 500, 1500, c.ending);
    const auto after = mails();
    if (c.kept) {
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after.front().status, c.status);
        EXPECT_TRUE(fs::exists(mailFile(mail.uniqueId)));
    } else {
        EXPECT_TRUE(after.empty());
        EXPECT_FALSE(fs::exists(mailFile(mail.uniqueId)));
    }
}

struct ForeignCallerCase {
    const char* name;
    const char* headers;
    CallerPeer peer;
};

std::ostream& operator<<(std::ostream& out, const ForeignCallerCase& c) { return out << c.name; }

class ForeignCallers : public CallFlow, public testing::WithParamInterface<ForeignCallerCase> {};

TEST_P(ForeignCallers, openNoMailboxWhateverTheFromHeaderSays)
{
    const auto mail = leaveMessage();
    ASSERT_FALSE(mail.uniqueId.empty());
    // From names the mailbox's owner; the keys skip the welcome, ask to listen, skip the
    // count and the message, which would mark it heard in the owner's mailbox.
    mPeer = GetParam().peer;
    call(GetParam().name, kMailbox, GetParam().headers, "1155", 500, 500, 1500);
    const auto after = mails();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().status, 1) << "a caller the PBX did not check for that extension heard its message";
    EXPECT_TRUE(fs::exists(mailFile(mail.uniqueId)));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ForeignCallers,
    testing::Values(
        // A trunk or a caller the PBX did not challenge: no checked caller at all.
        ForeignCallerCase{"withoutCheckedCaller", "", {}},
        // The PBX checked another extension.
        ForeignCallerCase{"checkedAsAnotherExtension", "\n      vantrel-vm-caller: 200", {}},
        // A peer that is not the PBX writes the header itself.
        ForeignCallerCase{"checkedCallerNamedByAnotherPeer", "\n      vantrel-vm-caller: 101", {"127.0.0.2"}},
        // The same, its Via claiming loopback: the packet's address decides.
        ForeignCallerCase{"checkedCallerNamedByAPeerClaimingLoopback", "\n      vantrel-vm-caller: 101",
                          {"127.0.0.2", "127.0.0.1"}}),
    [](const testing::TestParamInfo<ForeignCallerCase>& info) { return std::string(info.param.name); });

TEST_F(CallFlow, aPbxAddressWrittenLaterMayNameTheCaller)
{
    const auto mail = leaveMessage();
    ASSERT_FALSE(mail.uniqueId.empty());
    // The PBX moved to 127.0.0.2 after the start: its header counts without a restart.
    mWorld.config().pbxIpv4 = "127.0.0.2";
    mWorld.writeSystemIni(0);
    mPeer = {"127.0.0.2"};
    call("movedPbx", kMailbox, checkedCaller(kMailbox), "1155", 500, 500, 1500);
    const auto after = mails();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().status, 2) << "the owner the PBX checked did not reach the message";
}

TEST_F(CallFlow, anOwnerWhoseExtensionCannotBeReadHearsGoodbyeWithoutTheMenus)
{
    Vantrel::ExtensionRecord owner;
    ASSERT_EQ(mDao.getExtension(kTenant, kMailbox, owner), Vantrel::DaoResult::Ok);
    owner.voicemailChanged = true;
    owner.voicemail.pinRequired = true;
    owner.voicemail.pin = "246810";
    // The change also drops the cached record: with the database gone nothing can be read.
    ASSERT_EQ(mDao.updateExtension(kTenant, kMailbox, owner), Vantrel::DaoResult::Ok);

    const Vantrel::test::DatabaseRefusing refusing(mWorld.database().server(), mWorld.database().name());
    ASSERT_TRUE(refusing.refused());
    // No key is pressed: the server ends the call. Had the unread record been taken for
    // one that asks no PIN, the main menu would wait its 30 s for a key first.
    const auto start = std::chrono::steady_clock::now();
    call("unread", kMailbox, checkedCaller(kMailbox), "", 0, 0, 0, Ending::ServerHangsUp);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the call went past the goodbye";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MailboxMenus,
    testing::Values(
        // 1 listen; a key skips the count, another the message (heard), 0 says goodbye.
        MenuCase{"skippingTheMessageMarksItHeard", "1550", true, 2, Ending::ServerHangsUp},
        // The same, then 4 in the message menu deletes it.
        MenuCase{"fourDeletesTheMessage", "1554", false, 0, Ending::CallerHangsUp},
        // 0 in the main menu ends the call without listening.
        MenuCase{"goodbyeLeavesTheMessageNew", "0", true, 1, Ending::ServerHangsUp}),
    [](const testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST_F(CallFlow, anOwnerWhoseMailboxCannotBeReadIsNotToldItIsEmpty)
{
    const auto mail = leaveMessage();
    ASSERT_FALSE(mail.uniqueId.empty());
    // The messages' table out of reach: the mailbox cannot be listed, while the tenant and
    // its extensions can still be read.
    sql("ALTER TABLE voicemail RENAME TO voicemail_away");
    std::vector<Vantrel::MailRecord> unread;
    ASSERT_NE(mDao.listMail(kTenant, kMailbox, unread), Vantrel::DaoResult::Ok);
    // A key skips the welcome, 1 asks to listen. Had the unread list been taken for an
    // empty one, "no messages" would lead back to the main menu, which waits 30 s for a key.
    const auto start = std::chrono::steady_clock::now();
    call("unreadList", kMailbox, checkedCaller(kMailbox), "11", 500, 500, 1500, Ending::ServerHangsUp);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the call went on past the failed read";
    sql("ALTER TABLE voicemail_away RENAME TO voicemail");

    const auto after = mails();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().status, 1);
    EXPECT_TRUE(fs::exists(mailFile(mail.uniqueId)));
    EXPECT_NE(logAfterStop().find("Retrieve mails failed"), std::string::npos) << "the failed read was not logged";
}

TEST_F(CallFlow, aMessageWhoseRecordingCannotBeReadStaysNew)
{
    const auto mail = leaveMessage();
    ASSERT_FALSE(mail.uniqueId.empty());
    // A file where the mailbox's message folder should be: its recordings cannot be read
    // (also for root, who reads a folder without its permissions).
    const fs::path folder = mWorld.voicemail() / kTenant / kMailbox / "mails";
    const fs::path away = folder.string() + ".away";
    fs::rename(folder, away);
    std::ofstream(folder) << "not a folder";
    // A key skips the welcome, 1 asks to listen, 5 skips the count; the message plays.
    call("unreadFile", kMailbox, checkedCaller(kMailbox), "115", 500, 500, 3000);
    fs::remove(folder);
    fs::rename(away, folder);

    const auto after = mails();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().status, 1) << "a message its owner could not hear was marked heard";
    EXPECT_TRUE(fs::exists(mailFile(mail.uniqueId)));
    EXPECT_NE(logAfterStop().find("Read mail file failed"), std::string::npos) << "the failed read was not logged";
}

} // namespace
