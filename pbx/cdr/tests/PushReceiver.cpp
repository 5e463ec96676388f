/*
 * Runs a small HTTP server for tests with blocking socket calls: one thread accepts, and each
 * connection is served on a thread of its own. A request is checked for credentials, recorded,
 * held if the test asks for it, and then answered with the next scripted status. Settings, script
 * and recorded requests are shared between the test and these threads under mMutex. The destructor
 * unblocks every waiting thread before it joins them.
 */
#include "pbx/cdr/tests/PushReceiver.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <openssl/evp.h>

#include <sys/socket.h>

#include <algorithm>
#include <map>

namespace VantPBX::test {
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

// Realm and nonce go out in the challenge from serve() and are compared again in authorised(), so
// both places must use the same values.
constexpr const char* kRealm = "records";
constexpr const char* kNonce = "5c8a1e0f3b7d42a6";

// Writes two lower-case hex digits per byte, high half first, so a 16-byte MD5 gives 32
// characters. Digest hashes these texts again, so the letter case matters.
std::string md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// The name="value" and name=value pairs of a Digest credentials header.
std::map<std::string, std::string> digestParams(const std::string& text)
{
    // For example, username="u", nc=00000001 gives the entries username -> u and nc -> 00000001.
    // Text without a further "=" ends the parsing.
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',')) {
            ++i;
        }
        const auto eq = text.find('=', i);
        if (eq == std::string::npos) {
            break;
        }
        const auto name = text.substr(i, eq - i);
        i = eq + 1;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            const auto close = text.find('"', i + 1);
            // Commas inside quotes stay part of the value. Without a closing quote the length
            // becomes huge, and substr() cuts it to the rest of the text.
            value = text.substr(i + 1, close - i - 1);
            i = close == std::string::npos ? text.size() : close + 1;
        } else {
            const auto comma = text.find(',', i);
            value = text.substr(i, comma - i);
            i = comma == std::string::npos ? text.size() : comma;
        }
        out[name] = value;
    }
    return out;
}

} // namespace

// Port 0 lets the system choose a free port, so several receivers can run side by side.
PushReceiver::PushReceiver(Vantrel::test::Wakeup& wakeup)
    : mWakeup(wakeup), mAcceptor(mIo, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0))
{
    mPort = mAcceptor.local_endpoint().port();
    // Started last, when the port is known and all members that the thread uses are built.
    mAcceptThread = std::thread([this] { acceptLoop(); });
}

PushReceiver::~PushReceiver()
{
    {
        // mStopping is set before anything is woken, so each thread that wakes up sees it. The
        // shutdown ends blocked reads and writes. It runs under the lock because serve() removes
        // its descriptor under the same lock before the socket closes, so no closed descriptor is
        // touched.
        std::lock_guard lock(mMutex);
        mStopping = true;
        for (int fd : mOpenFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    mReleased.notify_all();
    // A connection of our own ends the blocking accept.
    boost::system::error_code ec;
    tcp::socket poke(mIo);
    poke.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), mPort), ec);
    // Once the accept thread has ended, no connection thread can be added to the list taken below.
    mAcceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mMutex);
        // The threads are joined without the lock, because serve() needs mMutex to finish and
        // would otherwise block forever.
        connections.swap(mConnections);
    }
    for (auto& t : connections) {
        t.join();
    }
}

void PushReceiver::requireAuth(Auth auth, std::string user, std::string password)
{
    std::lock_guard lock(mMutex);
    mAuth = auth;
    mUser = std::move(user);
    mPassword = std::move(password);
}

void PushReceiver::script(std::vector<int> statuses)
{
    std::lock_guard lock(mMutex);
    // Replaces whatever is left of an earlier script.
    mScript.assign(statuses.begin(), statuses.end());
}

void PushReceiver::hold(bool on)
{
    std::lock_guard lock(mMutex);
    // Only sets the flag; requests that already wait are woken by release().
    mHold = on;
}

void PushReceiver::release()
{
    {
        std::lock_guard lock(mMutex);
        mHold = false;
    }
    mReleased.notify_all();
}

std::string PushReceiver::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

std::vector<PushReceiver::Request> PushReceiver::requests()
{
    std::lock_guard lock(mMutex);
    // Returns a copy, so the test can read it while connections go on adding requests.
    return mRequests;
}

std::size_t PushReceiver::challenges()
{
    std::lock_guard lock(mMutex);
    return mChallenges;
}

void PushReceiver::acceptLoop()
{
    for (;;) {
        tcp::socket socket(mIo);
        boost::system::error_code ec;
        // Blocks without holding the lock, so the test and the connections can go on meanwhile.
        mAcceptor.accept(socket, ec);
        std::lock_guard lock(mMutex);
        if (mStopping) {
            return;
        }
        if (ec) {
            continue;
        }
        // Noted before the socket moves into its thread, so that the destructor can reach the
        // connection.
        mOpenFds.push_back(socket.native_handle());
        mConnections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
}

// Reads the credentials without locking, so the caller must hold mMutex.
bool PushReceiver::authorised(const std::string& header, const std::string& method, const std::string& uri)
{
    if (mAuth == Auth::None) {
        return true;
    }
    if (mAuth == Auth::Basic) {
        const std::string plain = mUser + ":" + mPassword;
        std::string encoded(boost::beast::detail::base64::encoded_size(plain.size()), '\0');
        // encoded_size() gives the room needed, and encode() returns the length actually written.
        encoded.resize(boost::beast::detail::base64::encode(encoded.data(), plain.data(), plain.size()));
        return header == "Basic " + encoded;
    }
    if (header.rfind("Digest ", 0) != 0) {
        return false;
    }
    auto p = digestParams(header.substr(7));
    // operator[] gives an empty string for an absent parameter, so a header lacking one of these
    // fails the comparison.
    if (p["username"] != mUser || p["realm"] != kRealm || p["nonce"] != kNonce || p["uri"] != uri ||
        p["qop"] != "auth") {
        return false;
    }
    const auto ha1 = md5Hex(mUser + ":" + kRealm + ":" + mPassword);
    const auto ha2 = md5Hex(method + ":" + uri);
    // The Digest response for qop=auth: MD5 over HA1, nonce, nonce count, client nonce, "auth" and
    // HA2, joined by colons.
    return p["response"] == md5Hex(ha1 + ":" + kNonce + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
}

void PushReceiver::serve(tcp::socket socket)
{
    // Kept across the loop because a read may already take in bytes of the next request.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        boost::system::error_code ec;
        http::read(socket, buffer, req, ec);
        if (ec) {
            break;
        }
        http::response<http::string_body> res;
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        std::unique_lock lock(mMutex);
        const std::string authorization(req[http::field::authorization]);
        if (!authorised(authorization, std::string(req.method_string()), std::string(req.target()))) {
            // A refused request is counted here but neither recorded nor held, and it uses up no
            // scripted status.
            ++mChallenges;
            res.result(http::status::unauthorized);
            res.set(http::field::www_authenticate,
                    mAuth == Auth::Basic ? std::string("Basic realm=\"") + kRealm + "\""
                                         : std::string("Digest realm=\"") + kRealm + "\", nonce=\"" + kNonce +
                                               "\", qop=\"auth\", algorithm=MD5");
        } else {
            Request seen{std::string(req.target()), std::string(req[http::field::content_type]),
                         std::string(req[http::field::user_agent]), authorization, req.body(), 0};
            mRequests.push_back(seen);
            // An index rather than a reference, because other connections may grow the vector
            // while the lock is released.
            const auto index = mRequests.size() - 1;
            // Released before notifying, so that a woken test can call requests() at once.
            lock.unlock();
            mWakeup.notify();
            lock.lock();
            mReleased.wait(lock, [this] { return !mHold || mStopping; });
            if (mStopping) {
                lock.unlock();
                break;
            }
            int status = 200;
            // The status is taken only after the hold ends, so the script follows the order of
            // answers, not of arrivals.
            if (!mScript.empty()) {
                status = mScript.front();
                mScript.pop_front();
            }
            mRequests[index].answered = status;
            res.result(static_cast<unsigned>(status));
        }
        lock.unlock();
        // Sets the length headers, so the client can tell where the reply ends on a connection
        // that stays open.
        res.prepare_payload();
        http::write(socket, res, ec);
        mWakeup.notify();
        // A write also fails when the client has given up on a held request; the connection then
        // ends here.
        if (ec || !res.keep_alive()) {
            break;
        }
    }
    std::lock_guard lock(mMutex);
    // Must happen before the socket closes at the end of this function, since the system may then
    // give the same number to another descriptor.
    std::erase(mOpenFds, socket.native_handle());
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
}

} // namespace VantPBX::test
