#include "restgateway/WebServerLink.hpp"

#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestReply.hpp"

#include <rapidjson/document.h>

#include <cctype>
#include <mutex>

namespace Vantrel {

namespace {

bool acceptablePath(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '@' || c == '\\' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

std::string percentEncode(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

} // namespace

namespace {

std::mutex sInstanceMutex;
std::shared_ptr<const WebServerLink> sInstance = std::make_shared<const WebServerLink>(WebServerConfig{});

} // namespace

std::shared_ptr<const WebServerLink> WebServerLink::instance()
{
    std::lock_guard lock(sInstanceMutex);
    return sInstance;
}

void WebServerLink::configureInstance(WebServerConfig config)
{
    auto link = std::make_shared<const WebServerLink>(std::move(config));
    std::lock_guard lock(sInstanceMutex);
    sInstance = std::move(link);
}

std::optional<std::string> WebServerLink::buildUrl(const std::string& path) const
{
    if (!acceptablePath(path))
        return std::nullopt;
    const bool v6 = mConfig.host.find(':') != std::string::npos;
    return std::string(mConfig.https ? "https://" : "http://") + (v6 ? "[" : "") + mConfig.host + (v6 ? "]" : "") +
           ":" + std::to_string(mConfig.port) + path;
}

void WebServerLink::uploadExportFile(const SessionPtr& session, const std::string& path,
                                     const std::string& localFile, const std::string& accessToken) const
{
    std::string reply;
    if (auto url = buildUrl(path)) {
        if (mConfig.exportTokenInQuery) {
            *url += (url->find('?') == std::string::npos ? "?" : "&");
            *url += "access_token=" + percentEncode(accessToken);
        }
        const HttpHeaders headers{{"Authorization", "Bearer " + accessToken}};
        if (httpPostFileForm(*url, localFile, reply, headers, mConfig.transfer) != 0)
            reply.clear();
    }
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseIterativeFlag>(reply.c_str(), reply.size());
    if (!doc.HasParseError() && doc.IsObject()) {
        const auto it = doc.FindMember("path");
        if (it != doc.MemberEnd() && it->value.IsString() && it->value.GetStringLength() > 0) {
            rapidjson::StringBuffer buffer;
            JsonWriter writer(buffer);
            writer.StartObject();
            writeJsonText(writer, "path", std::string(it->value.GetString(), it->value.GetStringLength()));
            writer.EndObject();
            answerJson(session, buffer.GetString());
            return;
        }
    }
    refuse(session, RestError::InternalError);
}

bool WebServerLink::downloadWebFile(const std::string& path, const std::string& localFile) const
{
    const auto url = buildUrl(path);
    return url && httpDownloadToFile(*url, localFile, {}, {}, {}, mConfig.transfer) == 0;
}

bool WebServerLink::downloadGreeting(const std::string& path, const std::string& localFile) const
{
    const auto url = buildUrl(path);
    if (!url)
        return false;
    HttpTransferOptions options = mConfig.transfer;
    options.maxBodyBytes = mConfig.maxGreetingBytes;
    return httpDownloadToFile(*url, localFile, {}, {}, {}, options) == 0;
}

bool WebServerLink::downloadWebText(const std::string& path, std::string& out) const
{
    const auto url = buildUrl(path);
    return url && httpGet(*url, out, {}, {}, {}, mConfig.transfer) == 0;
}

} // namespace Vantrel
