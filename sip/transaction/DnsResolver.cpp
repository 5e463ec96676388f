#include "sip/transaction/DnsResolver.hpp"

#include "sip/util/Log.hpp"
#include "sip/util/Text.hpp"

#include <ares.h>
#include <arpa/nameser.h>
#include <boost/asio/post.hpp>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>

namespace sip {

struct DnsResolver::Channel {
    ares_channel channel = nullptr;
    ~Channel()
    {
        if (channel)
            ares_destroy(channel);
    }

    /// Drives c-ares until every query of the channel has answered or timed out.
    void wait()
    {
        for (;;) {
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
            const int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
            pollfd fds[ARES_GETSOCK_MAXNUM];
            nfds_t count = 0;
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                short events = 0;
                if (ARES_GETSOCK_READABLE(mask, i))
                    events |= POLLIN;
                if (ARES_GETSOCK_WRITABLE(mask, i))
                    events |= POLLOUT;
                if (events)
                    fds[count++] = pollfd{sockets[i], events, 0};
            }
            if (count == 0)
                return;
            timeval tv{};
            timeval* timeout = ares_timeout(channel, nullptr, &tv);
            const int ms = timeout ? static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000) : 1000;
            const int ready = ::poll(fds, count, ms);
            if (ready <= 0) {
                ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);   // timeouts
                continue;
            }
            for (nfds_t i = 0; i < count; ++i)
                ares_process_fd(channel, (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD,
                                (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
};

namespace {

struct QueryResult {
    int status = ARES_ENODATA;
    std::vector<unsigned char> answer;
};

void onQuery(void* arg, int status, int, unsigned char* abuf, int alen)
{
    auto* result = static_cast<QueryResult*>(arg);
    result->status = status;
    if (status == ARES_SUCCESS && abuf && alen > 0)
        result->answer.assign(abuf, abuf + alen);
}

struct AddressResult {
    int status = ARES_ENODATA;
    std::vector<boost::asio::ip::address> addresses;
    int ttl = -1;   // shortest of the records, seconds
};

void onAddresses(void* arg, int status, int, ares_addrinfo* info)
{
    auto* result = static_cast<AddressResult*>(arg);
    result->status = status;
    if (status != ARES_SUCCESS || !info)
        return;
    for (auto* node = info->nodes; node; node = node->ai_next) {
        if (result->ttl < 0 || node->ai_ttl < result->ttl)
            result->ttl = node->ai_ttl;
        if (node->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
            result->addresses.emplace_back(boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
        } else if (node->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::copy(in6->sin6_addr.s6_addr, in6->sin6_addr.s6_addr + 16, bytes.begin());
            result->addresses.emplace_back(boost::asio::ip::address_v6(bytes));
        }
    }
    ares_freeaddrinfo(info);
}

std::string srvPrefix(TransportType type)
{
    switch (type) {
    case TransportType::Udp: return "_sip._udp.";
    case TransportType::Tcp: return "_sip._tcp.";
    case TransportType::Tls: return "_sips._tcp.";
    default: return {};
    }
}

} // namespace

DnsResolver::DnsResolver(boost::asio::io_context& io, Settings settings, Random& random, const Clock& clock)
    : mIo(io), mSettings(std::move(settings)), mRandom(random), mClock(clock), mJobs(mSettings.queueSize)
{
}

void DnsResolver::markFailed(const Tuple& target, Millis duration)
{
    std::lock_guard lock(mCacheMutex);
    mFailed[target.toString()] = mClock.now() + duration;
}

void DnsResolver::clearCache()
{
    std::lock_guard lock(mCacheMutex);
    mCache.clear();
}

void DnsResolver::demoteFailed(std::vector<Tuple>& targets)
{
    std::lock_guard lock(mCacheMutex);
    const SteadyTime now = mClock.now();
    std::erase_if(mFailed, [now](const auto& mark) { return mark.second <= now; });
    if (mFailed.empty())
        return;
    std::stable_partition(targets.begin(), targets.end(),
                          [this](const Tuple& t) { return mFailed.find(t.toString()) == mFailed.end(); });
}

std::vector<Tuple> DnsResolver::cachedLookup(const Uri& uri)
{
    // Everything select() reads of the URI.
    std::string key = uri.scheme + "|" + uri.host + "|" + std::to_string(uri.port) + "|" +
                      std::string(uri.params.get("transport")) + "|" + std::string(uri.params.get("maddr"));
    key = toLower(key);
    {
        std::lock_guard lock(mCacheMutex);
        if (const auto it = mCache.find(key); it != mCache.end()) {
            if (it->second.expires > mClock.now())
                return it->second.targets;
            mCache.erase(it);
        }
    }
    mLookupTtl = -1;
    std::vector<Tuple> targets = lookup(uri);
    const bool numeric = hostAddress(uri.params.has("maddr") ? std::string(uri.params.get("maddr")) : uri.host).has_value();
    if (numeric || !uri.isSip())
        return targets;   // nothing was asked of DNS
    Millis keep = targets.empty() ? mCacheSettings.negativeTime
                                  : std::min(mCacheSettings.maxTime, Millis(std::max<std::int64_t>(mLookupTtl, 0) * 1000));
    if (keep.count() <= 0)
        return targets;
    std::lock_guard lock(mCacheMutex);
    if (mCache.size() >= mCacheSettings.maxEntries)
        mCache.clear();
    mCache[key] = CacheEntry{targets, mClock.now() + keep};
    return targets;
}

DnsResolver::~DnsResolver()
{
    mStop = true;
    if (mWorker.joinable())
        mWorker.join();
}

DnsResult DnsResolver::start()
{
    static const int kLibrary = ares_library_init(ARES_LIB_INIT_ALL);
    if (kLibrary != ARES_SUCCESS)
        return DnsResult::InitFailed;
    auto channel = std::make_unique<Channel>();
    ares_options options{};
    options.timeout = 2000;
    options.tries = 2;
    if (ares_init_options(&channel->channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
        return DnsResult::InitFailed;
    if (!mSettings.servers.empty()) {
        std::string csv;
        for (const auto& server : mSettings.servers)
            csv += (csv.empty() ? "" : ",") + server;
        if (ares_set_servers_ports_csv(channel->channel, csv.c_str()) != ARES_SUCCESS)
            return DnsResult::BadServer;
    }
    mChannel = std::move(channel);
    mWorker = std::thread([this] { work(); });
    return DnsResult::Ok;
}

DnsResult DnsResolver::resolve(const Uri& target, Callback callback)
{
    return mJobs.push(Job{target, std::move(callback)}) ? DnsResult::Ok : DnsResult::Busy;
}

void DnsResolver::work()
{
    while (!mStop) {
        auto job = mJobs.popUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        if (!job)
            continue;
        std::vector<Tuple> targets;
        try {
            targets = cachedLookup(job->target);
            demoteFailed(targets);
        } catch (const std::exception& e) {
            // The worker's edge: the look-up fails, the resolver goes on.
            SIP_ERR("DNS look-up of " << job->target.toString() << " failed: " << e.what());
        }
        boost::asio::post(mIo, [callback = std::move(job->callback), targets = std::move(targets)]() mutable {
            callback(std::move(targets));
        });
    }
}

std::vector<DnsResolver::Srv> DnsResolver::orderSrv(std::vector<Srv> records, Random& random)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const Srv& a, const Srv& b) { return a.priority < b.priority; });
    std::vector<Srv> out;
    out.reserve(records.size());
    auto begin = records.begin();
    while (begin != records.end()) {
        auto end = std::find_if(begin, records.end(), [&](const Srv& s) { return s.priority != begin->priority; });
        std::vector<Srv> group(begin, end);
        // Zero weights first, so that they have a small chance only (RFC 2782).
        std::stable_partition(group.begin(), group.end(), [](const Srv& s) { return s.weight == 0; });
        while (!group.empty()) {
            std::uint64_t total = 0;
            for (const auto& s : group)
                total += s.weight;
            const std::uint64_t pick = total == 0 ? 0 : random.next() % (total + 1);
            std::uint64_t running = 0;
            auto chosen = group.begin();
            for (auto it = group.begin(); it != group.end(); ++it) {
                running += it->weight;
                if (running >= pick) {
                    chosen = it;
                    break;
                }
            }
            out.push_back(*chosen);
            group.erase(chosen);
        }
        begin = end;
    }
    return out;
}

std::vector<DnsResolver::Srv> DnsResolver::querySrv(const std::string& name)
{
    QueryResult result;
    ares_query(mChannel->channel, name.c_str(), ns_c_in, ns_t_srv, onQuery, &result);
    mChannel->wait();
    std::vector<Srv> records;
    ares_srv_reply* reply = nullptr;
    if (result.status != ARES_SUCCESS ||
        ares_parse_srv_reply(result.answer.data(), static_cast<int>(result.answer.size()), &reply) != ARES_SUCCESS)
        return records;
    for (auto* r = reply; r; r = r->next)
        records.push_back(Srv{r->priority, r->weight, r->port, r->host});
    ares_free_data(reply);
    return orderSrv(std::move(records), mRandom);
}

void DnsResolver::addAddresses(const std::string& host, std::uint16_t port, TransportType type, std::vector<Tuple>& out)
{
    if (const auto numeric = hostAddress(host)) {
        out.push_back(Tuple{*numeric, port, type, 0, 0, {}, {}});
        return;
    }
    AddressResult result;
    ares_addrinfo_hints hints{};
    hints.ai_family = mSettings.ipv6 ? AF_UNSPEC : AF_INET;
    ares_getaddrinfo(mChannel->channel, host.c_str(), nullptr, &hints, onAddresses, &result);
    mChannel->wait();
    if (result.ttl >= 0 && (mLookupTtl < 0 || result.ttl < mLookupTtl))
        mLookupTtl = result.ttl;
    for (const auto& address : result.addresses)
        if (mSettings.ipv6 || address.is_v4())
            out.push_back(Tuple{address, port, type, 0, 0, {}, {}});
}

bool DnsResolver::srvTargets(const std::string& name, TransportType type, std::vector<Tuple>& out)
{
    const auto records = querySrv(name);
    for (const auto& srv : records)
        if (srv.target != ".")
            addAddresses(srv.target, srv.port, type, out);
    return !records.empty();
}

std::vector<Tuple> DnsResolver::lookup(const Uri& uri)
{
    auto out = select(uri);
    // RFC 5922 section 4: a TLS server proves the domain of the URI, whatever SRV said.
    if (const std::string host = bareHost(uri.host); !hostAddress(host))
        for (auto& t : out)
            t.serverName = host;
    return out;
}

std::vector<Tuple> DnsResolver::select(const Uri& uri)
{
    std::vector<Tuple> out;
    if (!uri.isSip() || !mChannel)
        return out;
    const bool secure = uri.scheme == "sips";
    TransportType type = secure ? TransportType::Tls : TransportType::Udp;
    bool typeGiven = false;
    if (const Param* transport = uri.params.find("transport"); transport && transport->hasValue) {
        if (!transportTypeOf(transport->value, type))
            return out;   // a transport we do not have
        if (secure && type == TransportType::Tcp)
            type = TransportType::Tls;
        typeGiven = true;
    }
    const std::string host = uri.params.has("maddr") ? std::string(uri.params.get("maddr")) : uri.host;
    const bool numeric = hostAddress(host).has_value();
    // RFC 3263 section 4.2: a numeric host or an explicit port needs no SRV.
    if (numeric || uri.port != 0) {
        addAddresses(host, uri.port != 0 ? uri.port : defaultPort(type), type, out);
        return out;
    }
    if (!typeGiven) {
        // RFC 3263 section 4.1: NAPTR first.
        QueryResult result;
        ares_query(mChannel->channel, host.c_str(), ns_c_in, ns_t_naptr, onQuery, &result);
        mChannel->wait();
        ares_naptr_reply* reply = nullptr;
        if (result.status == ARES_SUCCESS &&
            ares_parse_naptr_reply(result.answer.data(), static_cast<int>(result.answer.size()), &reply) == ARES_SUCCESS) {
            struct Naptr {
                unsigned order;
                unsigned preference;
                TransportType type;
                std::string replacement;
            };
            std::vector<Naptr> usable;
            for (auto* r = reply; r; r = r->next) {
                const std::string service = toLower(reinterpret_cast<const char*>(r->service));
                const std::string flags = toLower(reinterpret_cast<const char*>(r->flags));
                TransportType t;
                if (service == "sip+d2u")
                    t = TransportType::Udp;
                else if (service == "sip+d2t")
                    t = TransportType::Tcp;
                else if (service == "sips+d2t")
                    t = TransportType::Tls;
                else
                    continue;
                if (flags != "s" || (secure && t != TransportType::Tls))
                    continue;
                usable.push_back(Naptr{r->order, r->preference, t, r->replacement});
            }
            ares_free_data(reply);
            std::stable_sort(usable.begin(), usable.end(), [](const Naptr& a, const Naptr& b) {
                return a.order != b.order ? a.order < b.order : a.preference < b.preference;
            });
            for (const auto& n : usable)
                (void)srvTargets(n.replacement, n.type, out);
            if (!out.empty())
                return out;
        }
        // No NAPTR: SRV for every transport we have, in our order of preference.
        const std::vector<TransportType> order =
            secure ? std::vector<TransportType>{TransportType::Tls}
                   : std::vector<TransportType>{TransportType::Udp, TransportType::Tcp, TransportType::Tls};
        for (const auto t : order)
            (void)srvTargets(srvPrefix(t) + host, t, out);
        if (!out.empty())
            return out;
    } else if (!srvPrefix(type).empty() && srvTargets(srvPrefix(type) + host, type, out)) {
        return out;
    }
    addAddresses(host, defaultPort(type), type, out);
    return out;
}

} // namespace sip
