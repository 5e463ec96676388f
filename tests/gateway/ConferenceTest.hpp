#pragma once

#include "tests/gateway/CallFeatureTest.hpp"

#include "rpc/proto/conferenceserver.pb.h"

#include <chrono>
#include <memory>
#include <string>

namespace Vantrel::e2e {

/// Base of the conference route tests: the built-in conference server's row
/// points at the world's recording conference service, and two more recording
/// conference services listen on 127.0.0.2 and 127.0.0.4 (other addresses of
/// the loopback host, since servers are told apart by address). Tests remove
/// the servers they register, so each starts with the built-in server alone,
/// without a room or participant limit of its own.
/// Thread: the test's main thread.
class ConferenceTest : public CallFeatureTest {
protected:
    using ConferenceServer = rpcclient::tests::TestServer<rpcclient::tests::ConferenceRecorder>;

    /// A keep-alive runs every few seconds; a status change shows after one or two.
    static constexpr std::chrono::seconds kKeepAliveWait{40};

    static void SetUpTestSuite()
    {
        if (!sWorld)
            return;
        sSecond = std::make_unique<ConferenceServer>(world().identity.folder.path(), 0, "127.0.0.2");
        sThird = std::make_unique<ConferenceServer>(world().identity.folder.path(), 0, "127.0.0.4");
    }
    static void TearDownTestSuite()
    {
        sSecond.reset();
        sThird.reset();
    }

    void SetUp() override
    {
        CallFeatureTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(sSecond && sThird);
        for (auto* r : {&sSecond->recording, &sThird->recording}) {
            r->clear();
            r->clearScripts();
            r->retCode = 0;
            r->started = true;
        }
        ConfServerRecord builtIn;
        ASSERT_EQ(world().dao().getConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);
        if (builtIn.ipv4 != "127.0.0.1" || builtIn.port != static_cast<std::uint32_t>(world().cf.port()) ||
            builtIn.maxRooms != 0 || builtIn.maxParticipants != 0) {
            builtIn.ipv4 = "127.0.0.1";
            builtIn.port = static_cast<std::uint32_t>(world().cf.port());
            builtIn.maxRooms = 0;
            builtIn.maxParticipants = 0;
            ASSERT_EQ(world().dao().updateConfServer("BUILT_IN_SERVER", builtIn), DaoResult::Ok);
        }
    }

    static rpcclient::tests::Recording& cf() { return world().cf.recording; }
    static ConferenceServer& second() { return *sSecond; }
    static ConferenceServer& third() { return *sThird; }

    /// A server name of this process.
    static std::string serverName(const std::string& what)
    {
        return "cf" + what + std::to_string(::getpid());
    }

    static HttpReply createServer(const std::string& token, const std::string& name, const std::string& ipv4,
                                  int port, int rooms, int participants)
    {
        return post("/api/conference_server/create",
                    withToken(token, R"("name":")" + name + R"(","ipv4":")" + ipv4 + R"(","port":)" +
                                         std::to_string(port) + R"(,"max_rooms":)" + std::to_string(rooms) +
                                         R"(,"max_participants":)" + std::to_string(participants)));
    }

    static std::uint32_t publicCount()
    {
        PublicUsage usage;
        EXPECT_EQ(world().dao().getPublicUsage(usage), DaoResult::Ok);
        return usage.confServers;
    }

    /// The listed "status" of a server, or empty when it is not listed.
    static std::string serverStatus(const std::string& admin, const std::string& name)
    {
        const auto reply = get("/api/conference_server/list?access_token=" + admin + "&pagination=1");
        if (reply.status != 200)
            return {};
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        if (!doc.IsObject() || !doc.HasMember("servers"))
            return {};
        for (const auto& s : doc["servers"].GetArray()) {
            if (s["name"].GetString() == name)
                return s["status"].GetString();
        }
        return {};
    }

    static HttpReply createRoom(const std::string& token, const std::string& number, const std::string& extra = {},
                                const std::string& mode = "audio")
    {
        return post("/api/conference_room/create",
                    withToken(token, R"("room_number":")" + number + R"(","mode":")" + mode +
                                         R"(","max_participants":10)" + (extra.empty() ? "" : "," + extra)));
    }

    static ConferenceRoomInfo storedRoom(const std::string& tenant, const std::string& number)
    {
        ConferenceRoomInfo room;
        EXPECT_EQ(world().dao().getConfRoom(tenant, number, room), DaoResult::Ok) << number;
        return room;
    }

    static inline std::unique_ptr<ConferenceServer> sSecond;
    static inline std::unique_ptr<ConferenceServer> sThird;
};

} // namespace Vantrel::e2e
