/*
 * Answers DNS queries over UDP from an in-memory table, so resolver code can be tested without a
 * real name server. A test fills the table with add(), building record data with the static
 * helpers, and points its resolver at address(). A background thread takes one datagram at a time,
 * reads its question, looks up the name and sends the reply.
 */
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <poll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace sip::test {

namespace asio = boost::asio;

/// A small authoritative DNS server on loopback for the zone under test: NAPTR, SRV and
/// A records from a table; any other name is NXDOMAIN.
class TestDnsServer {
public:
    struct Record {
        std::uint16_t type;
        std::string rdata;   // wire format
    };

    // Port 0 lets the system pick a free one, which address() reports. The thread starts in the
    // body, once every member it uses is constructed.
    TestDnsServer() : mSocket(mIo, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        mThread = std::thread([this] { serve(); });
    }
    ~TestDnsServer()
    {
        // The thread notices the flag within about 50 ms, the length of one poll.
        mStop = true;
        mThread.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(mSocket.local_endpoint().port()); }
    // The table has no lock and the serving thread reads it, so add records before the first query
    // is sent. Names are matched exactly, without a trailing dot.
    void add(const std::string& name, std::uint16_t type, std::string rdata) { mZone[name].push_back({type, std::move(rdata)}); }
    /// Queries answered so far.
    int queries() const { return mQueries.load(); }

    // Encodes a name as length-prefixed labels ended by a zero byte: "a.example" becomes 1 "a" 7
    // "example" 0.
    static std::string labels(const std::string& name)
    {
        std::string out;
        std::size_t start = 0;
        while (start < name.size()) {
            const auto dot = std::min(name.find('.', start), name.size());
            out += static_cast<char>(dot - start);
            out += name.substr(start, dot - start);
            start = dot + 1;
        }
        return out + '\0';
    }
    // High byte first, as DNS requires: 5060 becomes 0x13 0xC4.
    static std::string u16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
    static std::string srv(std::uint16_t priority, std::uint16_t weight, std::uint16_t port, const std::string& target)
    {
        return u16(priority) + u16(weight) + u16(port) + labels(target);
    }
    static std::string a(const std::string& dotted)
    {
        const auto bytes = asio::ip::make_address_v4(dotted).to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    static std::string aaaa(const std::string& text)
    {
        const auto bytes = asio::ip::make_address_v6(text).to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    static std::string naptr(std::uint16_t order, std::uint16_t preference, const std::string& service,
                             const std::string& replacement)
    {
        // The flags, service and regexp fields each carry a length byte. The regexp is empty,
        // hence a lone zero, built with an explicit count because the literal "\0" would append
        // nothing.
        return u16(order) + u16(preference) + std::string(1, '\1') + "s" + std::string(1, static_cast<char>(service.size())) +
               service + std::string(1, '\0') + labels(replacement);
    }

private:
    void serve()
    {
        std::array<char, 512> buffer{};
        asio::ip::udp::endpoint from;
        boost::system::error_code ec;
        while (!mStop) {
            // Waiting with a short poll lets the thread see mStop: closing a socket does not
            // wake a blocked receive.
            pollfd pfd{mSocket.native_handle(), POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const std::size_t n = mSocket.receive_from(asio::buffer(buffer), from, 0, ec);
            if (ec)
                continue;
            const std::string query(buffer.data(), n);
            // Counted on receipt, so a query dropped below for a short question counts too.
            ++mQueries;
            // Question: name labels from offset 12, then type and class.
            std::string name;
            std::size_t at = 12;
            // A label that claims more bytes than there are pushes at past the end, and the length
            // check after the loop then drops the query.
            while (at < query.size() && query[at] != 0) {
                const auto length = static_cast<unsigned char>(query[at]);
                name += (name.empty() ? "" : ".") + query.substr(at + 1, length);
                at += 1 + length;
            }
            // The zero byte, two bytes of type and two of class. For "a.b" the zero is at offset
            // 16 and the question ends at 21.
            const std::size_t questionEnd = at + 5;
            if (questionEnd > query.size())
                continue;
            const auto type = static_cast<std::uint16_t>((static_cast<unsigned char>(query[at + 1]) << 8) |
                                                         static_cast<unsigned char>(query[at + 2]));
            std::vector<const Record*> answers;
            const auto it = mZone.find(name);
            // A known name without a record of this type gets a successful reply with no answers,
            // which resolvers treat differently from NXDOMAIN.
            if (it != mZone.end())
                for (const auto& r : it->second)
                    if (r.type == type)
                        answers.push_back(&r);
            // The query's own ID, by which the client matches the reply.
            std::string reply = query.substr(0, 2);
            reply += u16(it == mZone.end() ? 0x8583 : 0x8580);   // response, authoritative, NXDOMAIN or not
            reply += u16(1) + u16(static_cast<std::uint16_t>(answers.size())) + u16(0) + u16(0);
            reply += query.substr(12, questionEnd - 12);
            // 0xc00c is a compression pointer to offset 12, where the copied question holds the
            // name. Then come type, class IN, a 32-bit lifetime of 60 seconds written as two
            // halves, and the data length.
            for (const Record* r : answers)
                reply += u16(0xc00c) + u16(r->type) + u16(1) + u16(0) + u16(60) +
                         u16(static_cast<std::uint16_t>(r->rdata.size())) + r->rdata;
            mSocket.send_to(asio::buffer(reply), from, 0, ec);
        }
    }

    asio::io_context mIo;
    asio::ip::udp::socket mSocket;
    std::map<std::string, std::vector<Record>> mZone;
    std::atomic<bool> mStop{false};
    std::atomic<int> mQueries{0};
    std::thread mThread;
};

// Standard DNS type numbers, to pass to add() and compared with the type in the question.
inline constexpr std::uint16_t kA = 1;
inline constexpr std::uint16_t kAaaa = 28;
inline constexpr std::uint16_t kSrv = 33;
inline constexpr std::uint16_t kNaptr = 35;

} // namespace sip::test
