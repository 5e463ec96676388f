#include "rpc/proto/callqueueserver.pb.h"
#include "rpc/proto/common.pb.h"
#include "rpc/proto/conferenceserver.pb.h"
#include "rpc/proto/mediaserver.pb.h"
#include "rpc/proto/scheduler.pb.h"
#include "rpc/proto/voicemail.pb.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using google::protobuf::Message;
namespace common = Vantrel::CommonServer;
namespace media = Vantrel::mediaserver;

std::string fromHex(std::string_view hex)
{
    std::string out;
    int high = -1;
    for (char c : hex) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

std::string toHex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

struct GoldenCase {
    const char* name;
    std::function<std::unique_ptr<Message>()> build;
    const char* hex;
};

std::ostream& operator<<(std::ostream& os, const GoldenCase& c) { return os << c.name; }

template <class M>
std::function<std::unique_ptr<Message>()> make(std::function<void(M&)> fill)
{
    return [fill] {
        auto m = std::make_unique<M>();
        fill(*m);
        return std::unique_ptr<Message>(std::move(m));
    };
}

const GoldenCase kGolden[] = {
    {"SchedulerStatusTenant", make<Vantrel::scheduler::StatusReq>([](auto& m) { m.set_tenantid("admin"); }),
     "0A 05 61 64 6D 69 6E"},
    {"SchedulerStatusSessionKeyTwoByteTag",
     make<Vantrel::scheduler::StatusReq>([](auto& m) { m.set_sessionkey("admin"); }), "A2 06 05 61 64 6D 69 6E"},
    {"SchedulerBackupOneFlag",
     make<Vantrel::scheduler::BackupReq>([](auto& m) { m.set_includevoicemails(true); }), "28 01"},
    {"SchedulerBackupFalseFlagsAbsent", make<Vantrel::scheduler::BackupReq>([](auto& m) {
         m.set_includerecordings(false);
     }),
     ""},
    {"SchedulerListOneFile", make<Vantrel::scheduler::ListBackupFilesRep>([](auto& m) {
         m.set_pagesize(100);
         m.add_backupfiles()->set_filename("x");
     }),
     "10 64 32 03 0A 01 78"},
    {"SchedulerWeeklyPlan", make<Vantrel::scheduler::UpdateBackupPlanReq>([](auto& m) {
         m.set_enabled(true);
         m.set_weeklyatday("MONDAY");
     }),
     "10 01 5A 06 4D 4F 4E 44 41 59"},
    {"ServerRepMinusOneIsFiveBytes", make<common::ServerRep>([](auto& m) { m.set_retcode(4294967295u); }),
     "08 FF FF FF FF 0F"},
    {"ServerRepSuccessIsEmpty", make<common::ServerRep>([](auto& m) { m.set_retcode(0); }), ""},
    {"ServerRepSessionKey", make<common::ServerRep>([](auto& m) { m.set_sessionkey("k"); }), "A2 06 01 6B"},
    {"PingReqApiVersion", make<common::PingReq>([](auto& m) {
         m.set_api_version(80);
         m.set_life_id(1234);
     }),
     "08 50 10 D2 09"},
    {"PingRepNegativeRetCode", make<common::PingRep>([](auto& m) { m.set_retcode(-1); }),
     "18 FF FF FF FF FF FF FF FF FF 01"},
    {"AllocateReplyOnlyLifeId", make<media::AllocateReply>([](auto& m) { m.set_life_id(7); }), "10 07"},
    {"AllocateReplyZeroIsEmpty", make<media::AllocateReply>([](auto& m) { m.set_status_code(0); }), ""},
    {"AllocateReplyAllocation", make<media::AllocateReply>([](auto& m) {
         auto* a = m.add_allocations();
         a->set_allocation_id(1);
         a->set_port1(20000);
         a->set_port2(20002);
         a->set_type(1);
     }),
     "22 0C 08 01 10 A0 9C 01 18 A2 9C 01 20 01"},
    {"KeepAliveReplyNegativeStatus", make<media::KeepAliveReply>([](auto& m) { m.set_status_code(-1); }),
     "18 FF FF FF FF FF FF FF FF FF 01"},
    {"ReleasePackedIds", make<media::ReleaseRequest>([](auto& m) {
         m.add_allocation_ids(1);
         m.add_allocation_ids(2);
         m.add_allocation_ids(300);
     }),
     "1A 04 01 02 AC 02"},
    {"ReleaseEmptyIds", make<media::ReleaseRequest>([](auto&) {}), ""},
    {"DeadSessionsPackedIds", make<media::DeadSessionsReply>([](auto& m) { m.add_allocation_ids(5); }),
     "22 01 05"},
    {"WaitListMember", make<Vantrel::callqueueserver::ServerWaitListRep>([](auto& m) {
         m.add_members()->set_displayname("a");
     }),
     "42 03 0A 01 61"},
    {"WaitListMinusOne", make<Vantrel::callqueueserver::ServerWaitListRep>([](auto& m) {
         m.set_retcode(4294967295u);
         m.set_count(2);
     }),
     "08 FF FF FF FF 0F 18 02"},
    {"ConferenceUpdateTwoByteTags", make<Vantrel::conferenceserver::ServerRoomUpdateReq>([](auto& m) {
         m.set_isupdatemuted(true);
         m.set_isupdatelocked(true);
         m.set_room_subject("s");
     }),
     "80 01 01 88 01 01 92 01 01 73"},
    {"VoicemailChunk", make<Vantrel::voicemail::UploadFileReq>([](auto& m) {
         m.set_offset(2);
         m.set_data(std::string("\x00\xFF", 2));
     }),
     "20 02 2A 02 00 FF"},
};

class GoldenWire : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenWire, serialisesToTheGivenBytesAndParsesBack)
{
    const auto& c = GetParam();
    const auto message = c.build();
    std::string bytes;
    ASSERT_TRUE(message->SerializeToString(&bytes));
    EXPECT_EQ(toHex(bytes), toHex(fromHex(c.hex)));

    std::unique_ptr<Message> parsed(message->New());
    ASSERT_TRUE(parsed->ParseFromString(fromHex(c.hex)));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*message, *parsed))
        << parsed->ShortDebugString();
}

INSTANTIATE_TEST_SUITE_P(RpcSchemas, GoldenWire, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RpcWireParse, unpackedIdsReadAsThePackedList)
{
    media::ReleaseRequest request;
    ASSERT_TRUE(request.ParseFromString(fromHex("18 01 18 02 18 AC 02")));
    ASSERT_EQ(request.allocation_ids_size(), 3);
    EXPECT_EQ(request.allocation_ids(2), 300u);
}

TEST(RpcWireParse, invalidUtf8InATextFieldFailsTheParse)
{
    media::SendFirstPacketRequest request;
    // field 4 (dest_ip) holding the lone byte 0xC3
    EXPECT_FALSE(request.ParseFromString(fromHex("22 01 C3")));
    Vantrel::scheduler::BackupReq backup;
    EXPECT_FALSE(backup.ParseFromString(fromHex("12 02 FF FE")));
}

TEST(RpcWireParse, bytesFieldTakesAnyOctets)
{
    Vantrel::voicemail::UploadFileReq chunk;
    ASSERT_TRUE(chunk.ParseFromString(fromHex("2A 02 C3 FF")));
    EXPECT_EQ(chunk.data().size(), 2u);
}

TEST(RpcWireParse, unknownFieldsAreSkipped)
{
    common::CreateTenantReq request;
    // TenantId "t", then field 50 as a varint and field 51 as text
    ASSERT_TRUE(request.ParseFromString(fromHex("0A 01 74 90 03 07 9A 03 01 41")));
    EXPECT_EQ(request.tenantid(), "t");
}

TEST(RpcWireParse, missingSubMessagesReadAsEmpty)
{
    Vantrel::callqueueserver::SyncAllInfoReq sync;
    ASSERT_TRUE(sync.ParseFromString(""));
    EXPECT_EQ(sync.pbxipinfo().pbxip(), "");
    EXPECT_EQ(sync.transportsinfo().port(), 0u);
}

} // namespace
