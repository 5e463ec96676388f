#pragma once

#include "media/testing/Bencode.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace Vantrel::media::testing {

/// A client of rtpengine's ng control protocol: one "<cookie> <bencoded dict>" UDP
/// datagram per command, answered with the same cookie (a cookie the relay has seen gets
/// its cached reply, so cookies name this process and count up). A lost datagram is sent
/// again, three times in all.
/// Thread: one thread at a time. Owns its socket. Calls return the reply's byte-string
/// members, empty when no well-formed reply came.
class NgClient {
public:
    /// `host` must be a loopback address (checked by `open`).
    NgClient(std::string host, std::uint16_t port);
    ~NgClient();
    NgClient(const NgClient&) = delete;
    NgClient& operator=(const NgClient&) = delete;

    /// False when the address is not loopback or the socket cannot be made.
    [[nodiscard]] bool open();
    /// Pings until the relay answers "pong", for at most `limit`.
    [[nodiscard]] bool waitReady(std::chrono::milliseconds limit);
    /// Sends `command` with its members; "command" is set here.
    [[nodiscard]] std::map<std::string, std::string> request(const std::string& command, BencodeDict members);

    /// "offer" or "answer" for one side of a call: the relay's SDP, empty on refusal.
    [[nodiscard]] std::string offer(const std::string& callId, const std::string& sdp, const BencodeDict& extra = {});
    [[nodiscard]] std::string answer(const std::string& callId, const std::string& sdp, const BencodeDict& extra = {});
    /// Ends a call made by `offer` and `answer`.
    void remove(const std::string& callId);
    /// The last "error-reason" (or a note that nothing came back).
    [[nodiscard]] const std::string& lastError() const { return mLastError; }

    /// The port of the first "m=audio" line of an SDP, 0 when none.
    [[nodiscard]] static std::uint16_t audioPort(const std::string& sdp);
    /// The payload type an SDP maps to `encoding` (e.g. "opus/48000"), -1 when none.
    [[nodiscard]] static int payloadTypeOf(const std::string& sdp, const std::string& encoding);

    static constexpr const char* kFromTag = "a";
    static constexpr const char* kToTag = "b";

private:
    std::string mHost;
    std::uint16_t mPort;
    int mFd = -1;
    unsigned mCookie = 0;
    std::string mLastError;
};

} // namespace Vantrel::media::testing
