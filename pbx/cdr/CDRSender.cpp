#include "pbx/cdr/CDRSender.hpp"

#include "common/log/Logger.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace VantPBX {
namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The URL without user and password, for the log.
std::string urlForLog(const std::string& url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    const auto start = scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    const auto at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < start) {
        return url;
    }
    return url.substr(0, start) + url.substr(at + 1);
}

std::size_t discardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

PushOutcome classifyPush(int curlCode, long httpStatus)
{
    if (curlCode == CURLE_OK) {
        if (httpStatus >= 200 && httpStatus < 300) {
            return PushOutcome::Delivered;
        }
        if (httpStatus >= 500 || httpStatus == 408 || httpStatus == 429) {
            return PushOutcome::Retry;
        }
        return PushOutcome::GiveUp;
    }
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_TOO_MANY_REDIRECTS:
        return PushOutcome::GiveUp;
    default:
        return PushOutcome::Retry;
    }
}

/// One POST in progress: its easy handle and everything the handle points at.
struct CDRSender::Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    Record record;
    char error[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
    }
};

CDRSender::CDRSender(Options options) : mOptions(options)
{
    if (mOptions.clock == nullptr) {
        mOptions.clock = &Vantrel::MonotonicClock::steady();
    }
    globalInit();
}

CDRSender::~CDRSender() { stop(); }

Vantrel::MonotonicClock::TimePoint CDRSender::now() const { return mOptions.clock->now(); }

void CDRSender::start()
{
    if (mThread.joinable()) {
        return;
    }
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        VT_LOG_ERROR << "CDR sender: no HTTP client, call records are not pushed";
        return;
    }
    {
        std::lock_guard lock(mMutex);
        mMulti = multi;
    }
    mStopping = false;
    mThread = std::thread([this] { run(); });
}

void CDRSender::stop()
{
    if (!mThread.joinable()) {
        return;
    }
    mStopping = true;
    wake();
    mThread.join();
    CURLM* multi = nullptr;
    {
        std::lock_guard lock(mMutex);
        multi = static_cast<CURLM*>(mMulti);
        mMulti = nullptr;
    }
    curl_multi_cleanup(multi);
}

void CDRSender::wake()
{
    std::lock_guard lock(mMutex);
    if (mMulti != nullptr) {
        curl_multi_wakeup(static_cast<CURLM*>(mMulti));
    }
}

void CDRSender::addParameters(const std::string& tenant, const std::string& url,
                              const std::map<std::string, std::string>& headers, const std::string& userName,
                              const std::string& password, const std::string& authMethod)
{
    if (tenant.empty() || url.empty()) {
        return;
    }
    VT_LOG_INFO << "Add the CDR sender parameters, tenant = " << tenant << ", URL = " << urlForLog(url);
    std::lock_guard lock(mMutex);
    mParameters.insert_or_assign(lower(tenant), CdrPushParameters{url, userName, password, authMethod, headers});
}

void CDRSender::removeParameters(const std::string& tenant)
{
    const auto key = lower(tenant);
    std::lock_guard lock(mMutex);
    mParameters.erase(key);
    const auto ofTenant = [&key](const Record& r) { return lower(r.tenant) == key; };
    std::erase_if(mPending, ofTenant);
    std::erase_if(mRetries, ofTenant);
}

void CDRSender::queueRecord(const std::string& callId, const std::string& tenant, std::string body)
{
    {
        std::lock_guard lock(mMutex);
        if (!mParameters.contains(lower(tenant))) {
            ++mUnconfigured;
            return;
        }
        if (mPending.size() >= mOptions.pendingLimit) {
            ++mOverflow;
            VT_LOG_WARN << "CDR push queue full, dropping call id = " << mPending.front().callId;
            mPending.pop_front();
        }
        mPending.push_back(Record{callId, tenant, std::move(body), {}});
    }
    wake();
}

std::size_t CDRSender::waitingForRetry() const
{
    std::lock_guard lock(mMutex);
    return mRetries.size();
}

std::size_t CDRSender::backlog() const
{
    std::lock_guard lock(mMutex);
    return mPending.size() + mRetries.size() + mTransfers;
}

void CDRSender::keepForRetry(Record record)
{
    std::lock_guard lock(mMutex);
    if (!mParameters.contains(lower(record.tenant))) {
        return;   // the tenant stopped pushing meanwhile
    }
    if (mRetries.size() >= mOptions.retryLimit) {
        ++mOverflow;
        VT_LOG_WARN << "CDR push retry queue full, dropping call id = " << mRetries.front().callId;
        mRetries.pop_front();
    }
    record.due = now() + mOptions.retryAfter;
    mRetries.push_back(std::move(record));
}

void CDRSender::startDue(void* multiHandle)
{
    auto* multi = static_cast<CURLM*>(multiHandle);
    std::vector<std::pair<Record, CdrPushParameters>> jobs;
    {
        std::lock_guard lock(mMutex);
        const auto at = now();
        const auto take = [&](std::deque<Record>& from, bool dueOnly) {
            while (!from.empty() && mTransfers + jobs.size() < mOptions.maxTransfers) {
                if (dueOnly && from.front().due > at) {
                    return;
                }
                Record r = std::move(from.front());
                from.pop_front();
                auto p = mParameters.find(lower(r.tenant));
                if (p == mParameters.end()) {
                    ++mUnconfigured;
                    continue;
                }
                jobs.emplace_back(std::move(r), p->second);
            }
        };
        take(mRetries, true);
        take(mPending, false);
        mTransfers += jobs.size();
    }
    for (auto& [record, params] : jobs) {
        auto t = std::make_unique<Transfer>();
        t->record = std::move(record);
        t->easy = curl_easy_init();
        bool ok = t->easy != nullptr;
        std::map<std::string, std::string, bool (*)(const std::string&, const std::string&)> headers(
            [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
        for (const auto& [name, value] : params.headers) {
            headers[name] = value;
        }
        headers.insert_or_assign("Content-Type", "text/json");
        headers.insert_or_assign("User-Agent", "Vantrel PBX");
        for (const auto& [name, value] : headers) {
            if ((name + value).find_first_of("\r\n") != std::string::npos) {
                continue;   // would split the request
            }
            t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
        }
        if (ok) {
            CURL* e = t->easy;
            curl_easy_setopt(e, CURLOPT_URL, params.url.c_str());
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->record.body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->record.body.size()));
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(mOptions.timeout.count()));
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discardBody);
            curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
            const auto method = lower(params.authMethod);
            if (method == "basic" || method == "digest") {
                curl_easy_setopt(e, CURLOPT_HTTPAUTH, method == "basic" ? CURLAUTH_BASIC : CURLAUTH_DIGEST);
                curl_easy_setopt(e, CURLOPT_USERNAME, params.userName.c_str());
                curl_easy_setopt(e, CURLOPT_PASSWORD, params.password.c_str());
            }
            curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
            ok = curl_multi_add_handle(multi, e) == CURLM_OK;
        }
        if (!ok) {
            // Kept for a later try, as a transfer that could not connect.
            finish(*t, CURLE_FAILED_INIT, 0);
            continue;
        }
        t.release();   // owned by the multi handle until its completion
    }
}

void CDRSender::finish(Transfer& transfer, int curlCode, long httpStatus)
{
    switch (classifyPush(curlCode, httpStatus)) {
    case PushOutcome::Delivered:
        ++mDelivered;
        break;
    case PushOutcome::Retry:
        // Counted once kept: a reader that sees the count finds the record waiting, due
        // from this moment.
        keepForRetry(std::move(transfer.record));
        ++mRetried;
        break;
    case PushOutcome::GiveUp:
        ++mGivenUp;
        if (curlCode == CURLE_OK) {
            VT_LOG_WARN << "CDR push refused with HTTP status " << httpStatus << ", record dropped, tenant = "
                        << transfer.record.tenant << ", call id = " << transfer.record.callId;
        } else {
            VT_LOG_WARN << "CDR push failed (" << curl_easy_strerror(static_cast<CURLcode>(curlCode))
                        << "), record dropped, tenant = " << transfer.record.tenant
                        << ", call id = " << transfer.record.callId;
        }
        break;
    }
    // Last, so that an empty backlog means every outcome is counted.
    std::lock_guard lock(mMutex);
    --mTransfers;
}

void CDRSender::run()
{
    auto* multi = static_cast<CURLM*>(mMulti);
    int running = 0;
    for (;;) {
        const bool stopping = mStopping;
        if (!stopping) {
            startDue(multi);
        }
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = msg->easy_handle;
            const auto code = msg->data.result;
            Transfer* raw = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            curl_multi_remove_handle(multi, easy);
            std::unique_ptr<Transfer> owned(raw);
            finish(*owned, code, status);
        }
        if (stopping && running == 0) {
            return;
        }
        // A wake-up (a queued record, a stop) or a socket ends the wait; the bound makes
        // due retries start without one.
        curl_multi_poll(multi, nullptr, 0, 200, nullptr);
    }
}

} // namespace VantPBX
