/*
 * Runs blocking HTTP transfers over libcurl, with one new easy handle for each call. An operation
 * checks its headers and opens the handle, adds what is particular to it, such as a form or a POST
 * body, and passes it to perform, which sets the shared options and collects the reply in a local
 * string. Only a successful result is handed on, so a failed transfer leaves the caller's reply or
 * file as it was. With an abandon flag the transfer is driven through a multi handle, so that it
 * can be stopped early.
 */
#include "common/http/HttpClient.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>

namespace Vantrel {

namespace {

// call_once lets several threads make their first transfer together: one runs the global set-up
// and the others wait for it.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

constexpr int kAbandonCheckMs = 50;

// The pointer type picks the overload, so one deleter serves three libcurl types. unique_ptr does
// not call it for a null pointer.
struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// Apart from CurlDeleter: CURL and CURLM may both be void.
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

using Handle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

// Holds a reference, so the string must outlive the transfer.
struct BodySink {
    std::string& body;
    std::size_t limit;
};

// libcurl treats a return value other than the bytes offered as an error. The limit itself is
// allowed: with a limit of 100 and 90 bytes held, a piece of 10 is taken and one of 11 ends the
// transfer, leaving the 90 in the body.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* sink = static_cast<BodySink*>(target);
    const std::size_t bytes = size * count;
    if (sink->body.size() + bytes > sink->limit)
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    sink->body.append(data, bytes);
    return bytes;
}

// A CR or LF would end the header line early and make the rest a line of its own.
bool safeHeaderText(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

/// Builds the header lines; false when one would break the request.
bool buildHeaders(const HttpHeaders& headers, HeaderList& list)
{
    for (const auto& [name, value] : headers) {
        if (!safeHeaderText(name) || !safeHeaderText(value))
            return false;
        const std::string line = name + ": " + value;
        // On failure this returns null and the old list stays intact, still owned by list. On
        // success the result may be the same head as before, so ownership is released before the
        // reset; otherwise reset would free the list it has just been given.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown)
            return false;
        (void)list.release();
        list.reset(grown);
    }
    return true;
}

/// Builds the header lines and a transfer handle; 0 or the operation's result.
int openTransfer(const HttpHeaders& headers, HeaderList& list, Handle& curl)
{
    // Must come before curl_easy_init, which would otherwise do the global set-up itself.
    initialiseOnce();
    if (!buildHeaders(headers, list))
        return kHttpBadArgument;
    curl.reset(curl_easy_init());
    return curl ? 0 : -1;
}

/// Performs the transfer, looking at `abandon` between waits of at most kAbandonCheckMs
/// (the easy interface would wait up to a second on a stalled peer before any callback).
CURLcode performAbandonable(CURL* curl, const std::atomic<bool>& abandon)
{
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    // This is the result when the flag ends the loop, even if it was set before the first pass.
    // The other ways out overwrite it.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (!abandon.load()) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // Stays the result if the transfer stopped without a DONE message to read.
            result = CURLE_FAILED_INIT;
            while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            }
            break;
        }
        // Returns early on socket activity, so the 50 ms delay only the next look at the flag, not
        // the data.
        if (curl_multi_poll(multi.get(), nullptr, 0, kAbandonCheckMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // The caller still owns the easy handle and may read its status afterwards, so it is detached
    // before the multi handle is destroyed.
    curl_multi_remove_handle(multi.get(), curl);
    return result;
}

/// Sets the shared options and performs the transfer into `body`.
int perform(CURL* curl, const std::string& url, const HeaderList& headers, const HttpTransferOptions& options,
            const std::string& user, const std::string& password, std::string& body)
{
// Makes perform return libcurl's code as soon as one option is refused, before anything is sent.
#define VT_CURL_SET(option, value)                                   \
    if (CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK) \
        return rc;
    VT_CURL_SET(CURLOPT_URL, url.c_str());
    VT_CURL_SET(CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would not suit calls from arbitrary
    // threads.
    VT_CURL_SET(CURLOPT_NOSIGNAL, 1L);
    VT_CURL_SET(CURLOPT_VERBOSE, 0L);
    VT_CURL_SET(CURLOPT_TIMEOUT, options.timeoutSeconds);
    VT_CURL_SET(CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    VT_CURL_SET(CURLOPT_SSL_VERIFYPEER, 1L);
    VT_CURL_SET(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty())
        VT_CURL_SET(CURLOPT_CAINFO, options.caFile.c_str());
    if (headers)
        VT_CURL_SET(CURLOPT_HTTPHEADER, headers.get());
    if (!user.empty() || !password.empty()) {
        VT_CURL_SET(CURLOPT_USERNAME, user.c_str());
        VT_CURL_SET(CURLOPT_PASSWORD, password.c_str());
    }
    VT_CURL_SET(CURLOPT_WRITEFUNCTION, appendBody);
    // The handle keeps a pointer to this local, so it must not run another transfer after perform
    // returns without a new WRITEDATA.
    BodySink sink{body, options.maxBodyBytes};
    VT_CURL_SET(CURLOPT_WRITEDATA, &sink);
#undef VT_CURL_SET
    const CURLcode rc = options.abandon ? performAbandonable(curl, *options.abandon) : curl_easy_perform(curl);
    if (rc != CURLE_OK)
        return rc;
    // With anyStatus a 404 counts as 0. Otherwise only 200 to 299 does; redirects are not
    // followed, so a 302 gives kHttpStatusFailure.
    if (options.anyStatus)
        return 0;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300 ? 0 : kHttpStatusFailure;
}

} // namespace

int httpPostFileForm(const std::string& url, const std::string& filePath, std::string& reply,
                     const HttpHeaders& headers, const HttpTransferOptions& options)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(filePath, ec))
        return -1;
    // Declared before the handle and so destroyed after it: libcurl does not copy the header list,
    // it keeps the pointer.
    HeaderList list;
    Handle curl;
    if (const int rc = openTransfer(headers, list, curl); rc != 0)
        return rc;
    // The handle refers to the form without copying it, so the form has to live until perform has
    // returned.
    std::unique_ptr<curl_mime, CurlDeleter> form(curl_mime_init(curl.get()));
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, "reqformat");
    curl_mime_data(part, "plain", CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(form.get());
    curl_mime_name(part, "file");
    // Only the path is recorded here; the contents are read during the transfer, so the file must
    // stay in place until then.
    if (curl_mime_filedata(part, filePath.c_str()) != CURLE_OK)
        return -1;
    if (CURLcode rc = curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get()); rc != CURLE_OK)
        return rc;
    std::string body;
    const int rc = perform(curl.get(), url, list, options, {}, {}, body);
    if (rc == 0)
        reply += body;
    return rc;
}

namespace {

/// One GET into `body`; 0 on a 2xx reply.
int getBody(const std::string& url, const std::string& user, const std::string& password, const HttpHeaders& headers,
            const HttpTransferOptions& options, std::string& body)
{
    HeaderList list;
    Handle curl;
    if (const int rc = openTransfer(headers, list, curl); rc != 0)
        return rc;
    return perform(curl.get(), url, list, options, user, password, body);
}

} // namespace

int httpDownloadToFile(const std::string& url, const std::string& filePath, const std::string& user,
                       const std::string& password, const HttpHeaders& headers, const HttpTransferOptions& options)
{
    std::string body;
    if (const int rc = getBody(url, user, password, headers, options, body); rc != 0)
        return rc;
    // Written beside the target and renamed over it: a write that fails (a full disk) must
    // not leave a half file where a prompt or a greeting was.
    static std::atomic<unsigned> sequence{0};
    // The process id and the counter keep concurrent downloads to one target apart, as in
    // "a.wav.download-4242-0" and "a.wav.download-4242-1". Staying in the target's folder keeps
    // the rename within one file system.
    const std::string temporary = filePath + ".download-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(sequence.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    bool written = true;
    // write may take less than it is offered: of 10 bytes it may take 6, and the next pass offers
    // the other 4. A result of 0 counts as failure, so the loop cannot spin. An empty body skips
    // the loop and yields an empty file.
    for (std::size_t at = 0; written && at < body.size();) {
        const ssize_t n = ::write(fd, body.data() + at, body.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            at += static_cast<std::size_t>(n);
    }
    // close stands first so that it runs even after a failed write; it can also report a write
    // error of its own.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), filePath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

int httpGet(const std::string& url, std::string& reply, const std::string& user, const std::string& password,
            const HttpHeaders& headers, const HttpTransferOptions& options)
{
    std::string body;
    const int rc = getBody(url, user, password, headers, options, body);
    if (rc == 0)
        reply += body;
    return rc;
}

int httpPost(const std::string& url, const std::string& body, std::string& reply, const std::string& user,
             const std::string& password, const HttpHeaders& headers, const HttpTransferOptions& options)
{
    HeaderList list;
    Handle curl;
    if (const int rc = openTransfer(headers, list, curl); rc != 0)
        return rc;
    // With the size given, zero bytes inside the body are sent too. POSTFIELDS does not copy, so
    // body must stay unchanged until perform returns.
    if (CURLcode rc = curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        rc != CURLE_OK)
        return rc;
    if (CURLcode rc = curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str()); rc != CURLE_OK)
        return rc;
    std::string received;
    const int rc = perform(curl.get(), url, list, options, user, password, received);
    if (rc == 0)
        reply += received;
    return rc;
}

} // namespace Vantrel
