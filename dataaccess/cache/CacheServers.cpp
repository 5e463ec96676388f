/*
 * Caches conference servers, media servers and transports, which belong to the whole system: their
 * keys carry no tenant prefix, so purging a tenant does not match them. Servers are keyed by name
 * and transports by protocol and port together, and reads put those key parts back into the record
 * from the arguments.
 */
#include "dataaccess/cache/CacheOps.hpp"

namespace Vantrel {
namespace {

std::string confServerKey(const std::string& name) { return "confsrc:" + name; }
std::string mediaServerKey(const std::string& name) { return "mediasrc:" + name; }
std::string transportKey(const std::string& protocol, std::uint32_t port)
{
    // Protocol "udp" with port 5060 gives "transport@udp@5060"; the text is compared exactly, so
    // "UDP" would be another key.
    return "transport@" + protocol + "@" + std::to_string(port);
}

} // namespace

int Cache::setConfServer(const ConfServerRecord& record)
{
    return writeRecord(confServerKey(record.name), record, fields::confServer<const ConfServerRecord>);
}

int Cache::getConfServer(const std::string& name, ConfServerRecord& out)
{
    return readKeyed(confServerKey(name), out, &ConfServerRecord::name, name, fields::confServer<ConfServerRecord>);
}

int Cache::removeConfServer(const std::string& name) { return removeKeys({confServerKey(name)}); }

int Cache::setMediaServer(const MediaServerRecord& record)
{
    return writeRecord(mediaServerKey(record.name), record, fields::mediaServer<const MediaServerRecord>);
}

int Cache::getMediaServerSummary(const std::string& name, MediaServerSummary& out)
{
    return readKeyed(mediaServerKey(name), out, &MediaServerSummary::name, name, fields::mediaServerSummary<MediaServerSummary>);
}

int Cache::getMediaServer(const std::string& name, MediaServerRecord& out)
{
    return readKeyed(mediaServerKey(name), out, &MediaServerRecord::name, name, fields::mediaServer<MediaServerRecord>);
}

int Cache::removeMediaServer(const std::string& name) { return removeKeys({mediaServerKey(name)}); }

int Cache::getTransport(const std::string& protocol, std::uint32_t port, TransportKey& out)
{
    // Two members come from the key, more than readKeyed can set, hence the lambda. Only field 6
    // is requested, which keeps a status check cheap.
    return readRecord(transportKey(protocol, port), out, [&](HashFields& f, TransportKey& r) {
        r.protocol = protocol;
        r.port = port;
        f.at(6, r.status);
    });
}

int Cache::getTransportInfo(const std::string& protocol, std::uint32_t port, TransportInfo& out)
{
    return readRecord(transportKey(protocol, port), out, [&](HashFields& f, TransportInfo& r) {
        r.protocol = protocol;
        // This record holds the port as a signed number; real ports end at 65535 and fit
        // unchanged.
        r.port = static_cast<std::int32_t>(port);
        fields::transport(f, r);
    });
}

int Cache::removeTransport(const std::string& protocol, std::uint32_t port)
{
    return removeKeys({transportKey(protocol, port)});
}

} // namespace Vantrel
