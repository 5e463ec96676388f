#pragma once
#include "sip/message/HeaderType.hpp"
#include "sip/message/Headers.hpp"
#include "sip/message/Lex.hpp"
#include "sip/message/NameAddr.hpp"
#include "sip/message/Uri.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sip {

enum class MethodType : unsigned char {
    Unknown, Invite, Ack, Bye, Cancel, Options, Register, Prack, Subscribe, Notify, Publish, Info,
    Refer, Message, Update
};
[[nodiscard]] MethodType methodTypeOf(std::string_view method) noexcept;
[[nodiscard]] std::string_view methodName(MethodType method) noexcept;
/// The standard reason phrase of a status code ("" for unknown codes).
[[nodiscard]] std::string_view reasonPhrase(int status) noexcept;

/// A SIP request or response. A received message keeps its bytes in one shared buffer
/// and its start line and header values as views into it; header values are parsed only
/// when read, through the typed getters. Values set by the application are kept in
/// owned strings. Copies share the immutable buffers, so copying is cheap.
/// Thread: plain value type; not for concurrent modification.
class SipMessage {
public:
    struct Field {
        HeaderType type;
        std::string_view name;    // as received (encoding uses the canonical name of known types)
        std::string_view value;   // raw, trimmed, folds kept
    };

    SipMessage() = default;

    /// A new request with no headers but the start line.
    [[nodiscard]] static SipMessage makeRequest(std::string_view method, const Uri& requestUri);
    /// A response to request (RFC 3261 section 8.2.6): Via, From, To, Call-ID, CSeq copied;
    /// toTag is added to To when given and To has none. Record-Route is copied for 18x/2xx
    /// answers to requests that can create a dialog (RFC 3261 section 12.1.1).
    [[nodiscard]] static SipMessage makeResponse(const SipMessage& request, int status,
                                                 std::string_view reason = {}, std::string_view toTag = {});

    [[nodiscard]] bool isRequest() const noexcept { return mIsRequest; }
    [[nodiscard]] bool isResponse() const noexcept { return !mIsRequest; }
    [[nodiscard]] std::string_view method() const noexcept { return mMethod; }
    [[nodiscard]] MethodType methodType() const noexcept { return mMethodType; }
    [[nodiscard]] const Uri& requestUri() const noexcept { return mRequestUri; }
    void setRequestUri(const Uri& uri) { mRequestUri = uri; }
    [[nodiscard]] int statusCode() const noexcept { return mStatus; }
    [[nodiscard]] std::string_view reason() const noexcept { return mReason; }
    void setStatus(int status, std::string_view reason);

    // Raw access.
    [[nodiscard]] const std::vector<Field>& fields() const noexcept { return mFields; }
    [[nodiscard]] bool has(HeaderType type) const noexcept;
    [[nodiscard]] bool has(std::string_view name) const noexcept;
    [[nodiscard]] std::size_t count(HeaderType type) const noexcept;
    /// The first raw value of a header ("" when absent).
    [[nodiscard]] std::string_view raw(HeaderType type) const noexcept;
    [[nodiscard]] std::string_view raw(std::string_view name) const noexcept;
    [[nodiscard]] std::vector<std::string_view> rawAll(HeaderType type) const;
    [[nodiscard]] std::vector<std::string_view> rawAll(std::string_view name) const;

    /// Replaces every value of the header by one (or adds it at the end).
    void set(HeaderType type, std::string value);
    void set(std::string_view name, std::string value);
    void add(HeaderType type, std::string value);
    void add(std::string_view name, std::string value);
    /// Inserts before the first value of that header (Via, Record-Route).
    void prepend(HeaderType type, std::string value);
    void remove(HeaderType type);
    void remove(std::string_view name);
    /// Removes the first element of a list header (the top Via or Route).
    void removeFirstElement(HeaderType type);
    void copyHeaders(const SipMessage& from, HeaderType type);

    // Typed access: parsed on every call; false when absent or malformed.
    template <class T>
    [[nodiscard]] bool first(HeaderType type, T& out) const
    {
        for (const auto& f : mFields) {
            if (f.type != type)
                continue;
            if (!isListHeader(type))
                return T::parse(f.value, out);
            bool ok = false;
            bool done = false;
            const bool wellFormed = lex::forEachElement(f.value, [&](std::string_view element) {
                if (done)
                    return true;
                done = true;
                ok = !element.empty() && T::parse(element, out);
                return true;
            });
            return wellFormed && ok;
        }
        return false;
    }
    /// Every element of every value, in order. False when any element is malformed.
    template <class T>
    [[nodiscard]] bool all(HeaderType type, std::vector<T>& out) const
    {
        out.clear();
        for (const auto& f : mFields) {
            if (f.type != type)
                continue;
            const bool ok = lex::forEachElement(f.value, [&](std::string_view element) {
                T item;
                if (element.empty() || !T::parse(element, item))
                    return false;
                out.push_back(std::move(item));
                return true;
            });
            if (!ok)
                return false;
        }
        return true;
    }
    /// A numeric header value (Expires, Max-Forwards, RSeq, ...).
    [[nodiscard]] bool number(HeaderType type, std::uint64_t max, std::uint64_t& out) const;

    [[nodiscard]] NameAddr from() const;                 // empty when absent or malformed
    [[nodiscard]] NameAddr to() const;
    [[nodiscard]] std::string_view callId() const noexcept { return raw(HeaderType::CallId); }
    [[nodiscard]] bool cseq(CSeq& out) const { return first(HeaderType::CSeq, out); }
    [[nodiscard]] bool topVia(Via& out) const { return first(HeaderType::Via, out); }

    [[nodiscard]] std::string_view body() const noexcept { return mBody; }
    [[nodiscard]] std::string_view contentType() const noexcept { return raw(HeaderType::ContentType); }
    /// Sets the body and its Content-Type (no Content-Type when contentType is empty).
    void setBody(std::string contentType, std::string body);

    /// Encodes the message for sending; Content-Length always follows the body.
    void encode(std::string& out) const;
    [[nodiscard]] std::string encode() const;
    /// "INVITE sip:..." or "200 OK", for logs.
    [[nodiscard]] std::string brief() const;

private:
    friend class MessageParser;
    std::string_view own(std::string value);
    std::vector<Field>::iterator findField(HeaderType type, std::string_view name);

    std::shared_ptr<const std::string> mBuffer;
    std::vector<std::shared_ptr<const std::string>> mOwned;
    bool mIsRequest = true;
    std::string_view mMethod;
    MethodType mMethodType = MethodType::Unknown;
    Uri mRequestUri;
    int mStatus = 0;
    std::string_view mReason;
    std::vector<Field> mFields;
    std::string_view mBody;
};

} // namespace sip
