// Transfer end to end: the runner in this process on the call tests' world (the real
// relay, PostgreSQL and Redis) with SIPp as transferor, transferee and target. The
// transferor sends the REFER from either side of the call; the PBX calls the target
// itself and reports the progress to the transferor as sipfrag NOTIFYs.
#include "tests/pbx/CallWorld.hpp"

#include "pbx/b2bua/B2BUA.hpp"
#include "sip/dum/ReferTo.hpp"

int Vantrel::test::DaoTest::sRedisDatabase = 2;

namespace VantPBX {
namespace {

using namespace std::chrono_literals;
using namespace calltest;
using Vantrel::DaoResult;

struct TransferCase {
    const char* name;
    bool callerTransfers;   // the caller (101) sends the REFER; else the callee (102) does
    const char* referTo;    // user part, "@other" for the other tenant's domain
    const char* referSub;   // the REFER's Refer-Sub
    int referAnswer;        // what the REFER is answered
    const char* notifies;   // the NOTIFYs' status codes in order, "" none
    bool completes;         // the transferee ends up talking to the target
    bool outOfDialog = false;   // the callee's REFER names the call by Target-Dialog
    bool wrongDialog = false;   // ... with a remote tag no call has
};
std::ostream& operator<<(std::ostream& os, const TransferCase& c) { return os << c.name; }

/// The codes of the NOTIFYs a transferor logged, in order ("100,180,200").
std::string notifiesSeen(const std::string& log)
{
    std::string codes;
    const std::regex line("NOTIFY ([0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        codes += (codes.empty() ? "" : ",") + (*it)[1].str();
    return codes;
}

class PbxTransfer : public CallWorld, public ::testing::WithParamInterface<TransferCase> {
protected:
    /// A second tenant, so that a REFER can aim at a number outside the call's tenant.
    void beforeRun(RunnerOptions&) override
    {
        auto other = tenantNamed(mCallTenant + "o");
        other.domain = mCallTenant + "-other.test";
        mOtherDomain = other.domain;
        ASSERT_EQ(mDao->createTenant(other), DaoResult::Ok);
        ASSERT_EQ(db().updateTenantDomain(other.name, other.domain), Vantrel::PersistenceResult::Ok);
        Vantrel::ExtensionRecord e;
        e.number = "103";
        e.password = "Secret-o103";
        ASSERT_EQ(mDao->createExtension(other.name, e), DaoResult::Ok);
    }

    std::string referTarget(const std::string& referTo) const
    {
        if (const auto at = referTo.find("@other"); at != std::string::npos)
            return "sip:" + referTo.substr(0, at) + "@" + mOtherDomain;
        return "sip:" + referTo + "@" + mDomain;
    }

    std::string mOtherDomain;
};

TEST_P(PbxTransfer, referCallsTheTargetAndReportsProgress)
{
    const auto& c = GetParam();
    std::optional<Sipp> target;
    if (c.completes) {
        const std::uint16_t targetPort = Vantrel::test::freeTcpAndUdpPort();
        target.emplace(mFolder.path(), "target",
                       std::vector<std::string>{"-sf", dataFile("xfer_target_uas.xml"), "-i", "127.0.0.1", "-p",
                                                std::to_string(targetPort), "-m", "1"});
        bind("103", targetPort);
    }
    const std::vector<std::string> referKeys{"-key", "target", referTarget(c.referTo), "-key", "refersub", c.referSub};
    const std::uint16_t calleePort = Vantrel::test::freeTcpAndUdpPort();
    const char* calleeScenario = c.callerTransfers ? "xfer_transferee_uas.xml"
                                 : c.outOfDialog   ? "xfer_ood_transferor_uas.xml"
                                                   : "xfer_transferor_uas.xml";
    std::vector<std::string> calleeArgs{"-sf", dataFile(calleeScenario), "-i", "127.0.0.1", "-p",
                                        std::to_string(calleePort), "-m", "1", "-key", "domain", mDomain};
    if (c.outOfDialog)
        calleeArgs.insert(calleeArgs.end(), {"-key", "tagprefix", c.wrongDialog ? "no" : ""});
    if (!c.callerTransfers)
        calleeArgs.insert(calleeArgs.end(), referKeys.begin(), referKeys.end());
    Sipp callee(mFolder.path(), "callee", calleeArgs);
    bind("102", calleePort);
    auto callerArgsFor = callerArgs(dataFile(c.callerTransfers ? "xfer_transferor_uac.xml"
                                                               : "xfer_transferee_uac.xml"),
                                    "102", 70);
    if (c.callerTransfers)
        callerArgsFor.insert(callerArgsFor.end(), referKeys.begin(), referKeys.end());
    Sipp caller(mFolder.path(), "caller", callerArgsFor);

    ASSERT_EQ(caller.wait(120s), 0) << caller.screen() << caller.log() << callee.log();
    ASSERT_EQ(callee.wait(120s), 0) << callee.screen() << callee.log() << caller.log();
    if (target) {
        ASSERT_EQ(target->wait(120s), 0) << target->screen() << target->log();
    }

    const std::string transferorLog = c.callerTransfers ? caller.log() : callee.log();
    const std::string transfereeLog = c.callerTransfers ? callee.log() : caller.log();
    const std::string transferee = c.callerTransfers ? "102" : "101";
    const std::string transferor = c.callerTransfers ? "101" : "102";
    EXPECT_NE(transferorLog.find("REFER ANSWERED " + std::to_string(c.referAnswer)), std::string::npos)
        << transferorLog;
    EXPECT_EQ(notifiesSeen(transferorLog), c.notifies) << transferorLog;
    // The relay port each phone was given for the other side of the call.
    const auto transfereeSaw =
        logged(transfereeLog, c.callerTransfers ? "TRANSFEREE OFFER" : "TRANSFEREE ANSWER");
    const auto transferorSaw = logged(transferorLog, "TRANSFEROR OFFER");
    ASSERT_TRUE(transfereeSaw && transferorSaw) << transfereeLog << transferorLog;
    EXPECT_NE(transfereeLog.find("TRANSFEREE HUNG UP BY PBX"), std::string::npos) << transfereeLog;
    if (!c.completes) {
        EXPECT_EQ(transfereeLog.find("REOFFER"), std::string::npos) << transfereeLog;
        return;
    }
    // The target is called without SDP by the transferee, referred by the transferor ...
    EXPECT_NE(target->log().find("TARGET CALLED BY " + transferee + " REFERRED BY (" + transferor + ") OFFER LENGTH 0"),
              std::string::npos)
        << target->log();
    // ... and its offer reaches the transferee on the relay port it had, sendrecv; the
    // transferee's answer reaches the target on the port the transferor had been given.
    std::string rest;
    const auto reoffer = logged(transfereeLog, "TRANSFEREE REOFFER", &rest);
    ASSERT_TRUE(reoffer) << transfereeLog;
    EXPECT_EQ(reoffer->address, transfereeSaw->address);
    EXPECT_EQ(reoffer->port, transfereeSaw->port);
    EXPECT_NE(rest.find("DIRECTION (sendrecv)"), std::string::npos) << rest;
    const auto answered = logged(target->log(), "TARGET ANSWERED");
    ASSERT_TRUE(answered) << target->log();
    EXPECT_EQ(answered->port, transferorSaw->port);
}

INSTANTIATE_TEST_SUITE_P(
    Refer, PbxTransfer,
    ::testing::Values(
        TransferCase{"calleeTransfersCaller", false, "103", "true", 202, "100,180,200", true},
        TransferCase{"callerTransfersCallee", true, "103", "true", 202, "100,180,200", true},
        TransferCase{"withoutSubscriptionNoNotify", false, "103", "false", 202, "", true},
        TransferCase{"unknownTargetIsNotified404", false, "109", "true", 202, "404", false},
        TransferCase{"otherTenantsNumberIsRefused", false, "103@other", "true", 403, "", false},
        TransferCase{"withoutSubscriptionOtherTenantIsRefused", false, "103@other", "false", 403, "", false},
        TransferCase{"outsideTheCallByTargetDialog", false, "103", "false", 202, "", true, true},
        TransferCase{"outsideTheCallToAnOtherTenant", false, "103@other", "false", 403, "", false, true},
        TransferCase{"outsideTheCallNamingNoCall", false, "103", "false", 400, "", false, true, true}),
    [](const auto& info) { return info.param.name; });

// --- attended transfer ---------------------------------------------------------------------

class PbxAttendedTransfer : public CallWorld {};

TEST_F(PbxAttendedTransfer, referWithReplacesJoinsTransfereeAndConsultedParty)
{
    // The transferor's consultation call: 102 (a second phone process) with 103.
    const std::uint16_t consultedPort = Vantrel::test::freeTcpAndUdpPort();
    Sipp consulted(mFolder.path(), "consulted", {"-sf", dataFile("xfer_consulted_uas.xml"), "-i", "127.0.0.1", "-p",
                                                 std::to_string(consultedPort), "-m", "1"});
    bind("103", consultedPort);
    Sipp consult(mFolder.path(), "consult", callerArgs(dataFile("xfer_consult_uac.xml"), "103", 70, "102"));
    std::string replaces;
    ASSERT_NO_FATAL_FAILURE(consultReplaces(consult, replaces));
    const std::string referTo = "sip:103@" + mDomain + "?Replaces=" + sip::escapeUriHeaderValue(replaces);

    // The first call: 101 (the transferee) with 102 (the transferor), who then REFERs.
    const std::uint16_t transferorPort = Vantrel::test::freeTcpAndUdpPort();
    Sipp transferor(mFolder.path(), "transferor",
                    {"-sf", dataFile("xfer_transferor_uas.xml"), "-i", "127.0.0.1", "-p",
                     std::to_string(transferorPort), "-m", "1", "-key", "domain", mDomain, "-key", "target", referTo,
                     "-key", "refersub", "true"});
    bind("102", transferorPort);
    Sipp transferee(mFolder.path(), "transferee", callerArgs(dataFile("xfer_transferee_uac.xml"), "102", 70));

    ASSERT_EQ(transferee.wait(120s), 0) << transferee.screen() << transferee.log() << transferor.log();
    ASSERT_EQ(transferor.wait(120s), 0) << transferor.screen() << transferor.log();
    ASSERT_EQ(consult.wait(120s), 0) << consult.screen() << consult.log();
    ASSERT_EQ(consulted.wait(120s), 0) << consulted.screen() << consulted.log();

    // One NOTIFY, 200; the consultation call ended by the PBX.
    EXPECT_NE(transferor.log().find("REFER ANSWERED 202"), std::string::npos) << transferor.log();
    EXPECT_EQ(notifiesSeen(transferor.log()), "200") << transferor.log();
    EXPECT_NE(consult.log().find("CONSULT ENDED BY PBX"), std::string::npos) << consult.log();
    // The transferee is re-offered the consulted party's media on its relay port, sendrecv
    // although that party was receive-only; the consulted party gets the transferee's
    // answer as a new offer on the port the transferor had been given for 101.
    const auto before = logged(transferee.log(), "TRANSFEREE ANSWER");
    std::string rest;
    const auto reoffer = logged(transferee.log(), "TRANSFEREE REOFFER", &rest);
    ASSERT_TRUE(before && reoffer) << transferee.log();
    EXPECT_EQ(reoffer->port, before->port);
    EXPECT_NE(rest.find("DIRECTION (sendrecv)"), std::string::npos) << rest;
    const auto transferorSaw = logged(transferor.log(), "TRANSFEROR OFFER");
    const auto consultedSaw = logged(consulted.log(), "CONSULTED REOFFER");
    ASSERT_TRUE(transferorSaw && consultedSaw) << transferor.log() << consulted.log();
    EXPECT_EQ(consultedSaw->address, "127.0.0.1");
    EXPECT_EQ(consultedSaw->port, transferorSaw->port);
}

// --- click-to-call -------------------------------------------------------------------------

class PbxClickToCall : public CallWorld {};

TEST_F(PbxClickToCall, sourceRingsShowingTheDestinationThenBothAreBridged)
{
    // The source (101) answers with an offer of its own, as a phone does for an INVITE
    // without SDP; the destination (102) answers that offer.
    const std::uint16_t sourcePort = Vantrel::test::freeTcpAndUdpPort();
    Sipp source(mFolder.path(), "source", {"-sf", dataFile("xfer_target_uas.xml"), "-i", "127.0.0.1", "-p",
                                           std::to_string(sourcePort), "-m", "1"});
    bind("101", sourcePort);
    const std::uint16_t destinationPort = Vantrel::test::freeTcpAndUdpPort();
    Sipp destination(mFolder.path(), "destination", {"-sf", dataFile("call_uas.xml"), "-i", "127.0.0.1", "-p",
                                                     std::to_string(destinationPort), "-m", "1"});
    bind("102", destinationPort);
    // The way the management service's CallSessionCreate reaches the call control.
    ASSERT_EQ(mRunner->createCall("sip:101@" + mDomain, {"sip:102@" + mDomain}), CallCreateResult::Ok);

    ASSERT_EQ(source.wait(120s), 0) << source.screen() << source.log() << destination.log();
    ASSERT_EQ(destination.wait(120s), 0) << destination.screen() << destination.log();
    // The source rang showing the destination, without an offer; the destination got the
    // source's offer through the relay, and the source its answer, each on a relay port.
    EXPECT_NE(source.log().find("TARGET CALLED BY 102 REFERRED BY () OFFER LENGTH 0"), std::string::npos)
        << source.log();
    const auto offered = logged(destination.log(), "OFFER");
    const auto answered = logged(source.log(), "TARGET ANSWERED");
    ASSERT_TRUE(offered && answered) << destination.log() << source.log();
    EXPECT_EQ(offered->address, "127.0.0.1");
    EXPECT_NE(offered->port, 18000);
    EXPECT_EQ(answered->address, "127.0.0.1");
    EXPECT_NE(answered->port, 17000);
    EXPECT_NE(offered->port, answered->port);
}

} // namespace
} // namespace VantPBX
