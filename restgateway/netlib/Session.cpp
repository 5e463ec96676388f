#include "restgateway/netlib/Session.hpp"

#include "restgateway/netlib/ErrorAnswerLog.hpp"

#include <boost/beast/http/status.hpp>

namespace netlib {

namespace {

const Session::Multimap kDefaultHeaders{{"Access-Control-Allow-Origin", "*"}, {"Connection", "close"}};

} // namespace

Session::Session(std::shared_ptr<Connection> connection) : mConnection(std::move(connection)) {}

bool Session::isOpen() const
{
    return !mClosed.load() && mConnection && mConnection->isOpen();
}

std::shared_ptr<Request> Session::request() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequest;
}

void Session::setRequest(std::shared_ptr<Request> request)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRequest = std::move(request);
}

void Session::setHeader(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mHeaders.emplace(name, value);
}

void Session::close(int status, const std::string& body)
{
    if (!isOpen())
        return;
    std::vector<std::pair<std::string, std::string>> headers(kDefaultHeaders.begin(), kDefaultHeaders.end());
    {
        std::lock_guard<std::mutex> lock(mMutex);
        headers.insert(headers.end(), mHeaders.begin(), mHeaders.end());
    }
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    send(status, body, std::move(headers));
}

void Session::closeWithHeaders(int status, const std::string& body, const Multimap& given)
{
    if (!isOpen())
        return;
    std::vector<std::pair<std::string, std::string>> headers;
    bool hasConnection = false;
    bool hasLength = false;
    for (const auto& [name, value] : given) {
        if (name == "Content-Length") {
            // The framing must match the body whatever the caller wrote.
            if (!hasLength)
                headers.emplace_back(name, std::to_string(body.size()));
            hasLength = true;
            continue;
        }
        hasConnection = hasConnection || name == "Connection";
        headers.emplace_back(name, value);
    }
    if (!hasConnection)
        headers.emplace_back("Connection", "close");
    if (!hasLength)
        headers.emplace_back("Content-Length", std::to_string(body.size()));
    {
        std::lock_guard<std::mutex> lock(mMutex);
        headers.insert(headers.end(), mHeaders.begin(), mHeaders.end());
    }
    send(status, body, std::move(headers));
}

void Session::send(int status, const std::string& body, std::vector<std::pair<std::string, std::string>> headers)
{
    if (mClosed.exchange(true))
        return;
    if (status != 200) {
        if (auto req = request())
            (void)ErrorAnswerLog::instance().note(status, req->getPath(), body);
    }
    mConnection->sendAndClose(formatReply(status, headers, body));
}

std::string Session::formatReply(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& body)
{
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    std::string out;
    out.reserve(128 + body.size());
    out += "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& [name, value] : headers) {
        // A line break in a header would let a value forge further headers.
        if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            continue;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

} // namespace netlib
