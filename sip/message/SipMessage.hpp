#pragma once
#include "sip/message/HeaderType.hpp"
#include "sip/message/Headers.hpp"
#include "sip/message/Lex.hpp"
#include "sip/message/NameAddr.hpp"
#include "sip/message/Uri.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sip {

/// How far checkMessage() goes (sip/message/MessageCheck.hpp).
enum class CheckDepth : unsigned char {
    Basic,   // what every received message must pass: the headers the transaction layer reads
    Full,    // also every other known header the stack gives a type to
};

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
/// Thread: plain value type, one thread at a time (even reading: typed getters fill the
/// parse cache of the message they are called on).
class SipMessage {
public:
    /// What a value parsed to, kept with the field. Immutable once made, so copies of
    /// a message share it.
    struct ParsedField {
        virtual ~ParsedField() = default;
        const void* kind = nullptr;   // Parsed<T>::kKind's address: the type, without a dynamic_cast
    };
    struct Field {
        HeaderType type = HeaderType::Unknown;
        std::string_view name;    // as received (encoding uses the canonical name of known types)
        std::string_view value;   // raw, trimmed, folds kept
        mutable std::shared_ptr<const ParsedField> parsed = {};   // see firstOf(); reset when value changes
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
    void setRequestUri(const Uri& uri)
    {
        mPassedCheck = 0;
        mRequestUri = uri;
    }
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
    /// set() and prepend() with a typed value: the field holds its text and keeps the value
    /// as what that text reads as, so a message built here is not parsed again to read
    /// back what it was built from.
    template <class T>
    void setTyped(HeaderType type, T value)
    {
        set(type, value.toString());
        keepParsed(mFields.back(), std::move(value));
    }
    template <class T>
    void prependTyped(HeaderType type, T value)
    {
        prepend(type, value.toString());
        keepParsed(*findField(type, {}), std::move(value));
    }
    void remove(HeaderType type);
    void remove(std::string_view name);
    /// Removes the first element of a list header (the top Via or Route).
    void removeFirstElement(HeaderType type);
    /// Puts via in place of the top Via (or first, when there is none). A top Via that is a
    /// value of its own keeps via as its parsed form, so it is not parsed again: the
    /// transport stamps received and rport on nearly every request it takes in.
    void replaceTopVia(Via via);
    /// Sets received, and rport's value when rport is given, on the top Via where it stands:
    /// possible when the top Via is a value of its own, read already and held by no copy of
    /// the message (as after the transport's check). False, with nothing changed, otherwise.
    bool stampTopVia(std::string_view received, std::string_view rport);
    void copyHeaders(const SipMessage& from, HeaderType type);

    // Typed access. A header value is parsed the first time it is read as a type and the
    // result kept with the value (shared by copies of the message), so later reads cost a
    // look-up; setting, adding, prepending or cutting a header drops what was kept of it.

    /// The first element of the first value of the header, parsed once; null when the
    /// header is absent or that element (or the value's quoting) is malformed. The pointer
    /// stays valid until the header is changed or the message is destroyed.
    template <class T>
    [[nodiscard]] const T* firstOf(HeaderType type) const
    {
        if (!present(type))
            return nullptr;
        for (const auto& f : mFields) {
            if (f.type != type)
                continue;
            const Parsed<T>& parsed = parsedOf<T>(f);
            return parsed.firstOk ? &parsed.items.front() : nullptr;
        }
        return nullptr;
    }
    /// Whether every element of every value of the header parses as T (true when absent).
    template <class T>
    [[nodiscard]] bool allValid(HeaderType type) const
    {
        if (!present(type))
            return true;
        for (const auto& f : mFields)
            if (f.type == type && !elementsOf<T>(f).allOk)
                return false;
        return true;
    }
    /// A copy of firstOf(); false when absent or malformed.
    template <class T>
    [[nodiscard]] bool first(HeaderType type, T& out) const
    {
        const T* value = firstOf<T>(type);
        if (value)
            out = *value;
        return value != nullptr;
    }
    /// Every element of every value, in order. False when any element is malformed.
    template <class T>
    [[nodiscard]] bool all(HeaderType type, std::vector<T>& out) const
    {
        out.clear();
        for (const auto& f : mFields) {
            if (f.type != type)
                continue;
            const Parsed<T>& parsed = elementsOf<T>(f);
            out.insert(out.end(), parsed.items.begin(), parsed.items.end());
            if (!parsed.allOk)
                return false;
        }
        return true;
    }
    /// Calls fn(const T*) for each value of the header in order, with the value read as one
    /// T from the parse cache (no copy), or null when it does not parse or holds more than
    /// one element. fn returns false to stop.
    template <class T, class Fn>
    void forEachValue(HeaderType type, Fn&& fn) const
    {
        for (const auto& f : mFields) {
            if (f.type != type)
                continue;
            const Parsed<T>& parsed = elementsOf<T>(f);
            if (!fn(parsed.allOk && parsed.items.size() == 1 ? &parsed.items.front() : nullptr))
                return;
        }
    }
    /// A numeric header value (Expires, Max-Forwards, RSeq, ...).
    [[nodiscard]] bool number(HeaderType type, std::uint64_t max, std::uint64_t& out) const;

    // Empty when absent or malformed. The parsed header itself: valid until the header is
    // set again or the message goes.
    [[nodiscard]] const NameAddr& from() const;
    [[nodiscard]] const NameAddr& to() const;
    /// The From and To tags without copying the name-address ("" when absent or malformed);
    /// views into the parse cache, valid until the header is changed or the message is destroyed.
    [[nodiscard]] std::string_view fromTag() const;
    [[nodiscard]] std::string_view toTag() const;
    [[nodiscard]] std::string_view callId() const noexcept { return raw(HeaderType::CallId); }
    [[nodiscard]] bool cseq(CSeq& out) const { return first(HeaderType::CSeq, out); }
    [[nodiscard]] bool topVia(Via& out) const { return first(HeaderType::Via, out); }
    [[nodiscard]] const CSeq* cseq() const { return firstOf<CSeq>(HeaderType::CSeq); }
    [[nodiscard]] const Via* topVia() const { return firstOf<Via>(HeaderType::Via); }

    [[nodiscard]] std::string_view body() const noexcept { return mBody; }
    [[nodiscard]] std::string_view contentType() const noexcept { return raw(HeaderType::ContentType); }
    /// Sets the body and its Content-Type (no Content-Type when contentType is empty).
    void setBody(std::string contentType, std::string body);

    /// Whether checkMessage() passed this message to that depth. Copies keep the verdict, so
    /// the layers a received request goes through check it once; any change to the start
    /// line, a header or the body clears it.
    [[nodiscard]] bool passedCheck(CheckDepth depth) const noexcept
    {
        return mPassedCheck > static_cast<unsigned char>(depth);
    }
    void notePassedCheck(CheckDepth depth) const noexcept
    {
        mPassedCheck = std::max(mPassedCheck, static_cast<unsigned char>(static_cast<unsigned char>(depth) + 1));
    }

    /// Encodes the message for sending; Content-Length always follows the body.
    void encode(std::string& out) const;
    [[nodiscard]] std::string encode() const;
    /// "INVITE sip:..." or "200 OK", for logs.
    [[nodiscard]] std::string brief() const;

private:
    friend class MessageParser;

    /// T parsed from one field: for list headers every element up to the first malformed
    /// one; otherwise the whole value (or, for all(), its elements, as `elements`).
    template <class T>
    struct Parsed final : ParsedField {
        static constexpr char kKind = 0;
        Parsed() { kind = &kKind; }
        std::vector<T> items;
        bool firstOk = false;   // items.front() is the first element
        bool allOk = false;     // every element parsed
        bool elements = false;  // items are the comma-separated elements of the value
    };

    /// Types whose elements are not simply comma-separated (challenges) split themselves,
    /// and are always read as elements.
    template <class T>
    static constexpr bool kSplitsItself = requires(std::string_view s) {
        T::forEachElement(s, [](std::string_view) { return true; });
    };
    /// Types that read a well-formed list of their elements in one walk (challenges).
    template <class T>
    static constexpr bool kParsesList = requires(std::string_view s, std::vector<T>& out) {
        { T::parseList(s, out) } -> std::same_as<bool>;
    };
    template <class T>
    static bool readAsElements(HeaderType type) noexcept
    {
        return kSplitsItself<T> || isListHeader(type);
    }
    template <class T>
    static std::shared_ptr<const Parsed<T>> parseElements(std::string_view value)
    {
        auto parsed = std::make_shared<Parsed<T>>();
        parsed->elements = true;
        if constexpr (kParsesList<T>) {
            // Every credential a request carries takes this walk; a value it cannot read
            // whole goes the element-by-element way below, which says what is wrong.
            if (T::parseList(value, parsed->items)) {
                parsed->firstOk = parsed->allOk = true;
                return parsed;
            }
            parsed->items.clear();
        }
        bool bad = false;
        // Scanning goes on past a bad element: an open quote or angle bracket anywhere in the
        // value makes even the first element unusable.
        const auto each = [&](std::string_view element) {
            if (bad)
                return true;
            if (element.empty()) {
                bad = true;
                return true;
            }
            // Parsed where it is kept: no move of a whole header value per element.
            if (!T::parse(element, parsed->items.emplace_back())) {
                parsed->items.pop_back();
                bad = true;
            }
            return true;
        };
        bool lexOk = false;
        if constexpr (kSplitsItself<T>)
            lexOk = T::forEachElement(value, each);
        else
            lexOk = lex::forEachElement(value, each);
        parsed->firstOk = lexOk && !parsed->items.empty();
        parsed->allOk = lexOk && !bad;
        return parsed;
    }

    /// The field's parse cache if it holds a T, else null.
    template <class T>
    static const Parsed<T>* cachedAs(const Field& f) noexcept
    {
        const ParsedField* parsed = f.parsed.get();
        return parsed != nullptr && parsed->kind == &Parsed<T>::kKind ? static_cast<const Parsed<T>*>(parsed) : nullptr;
    }

    template <class T>
    static const Parsed<T>& parsedOf(const Field& f)
    {
        if (const auto* cached = cachedAs<T>(f);
            cached && cached->elements == readAsElements<T>(f.type))
            return *cached;
        if (readAsElements<T>(f.type)) {
            auto parsed = parseElements<T>(f.value);
            const Parsed<T>& ref = *parsed;
            f.parsed = std::move(parsed);
            return ref;
        }
        auto parsed = std::make_shared<Parsed<T>>();
        // Parsed where it is kept, as the elements are (every From and To comes here).
        parsed->firstOk = T::parse(f.value, parsed->items.emplace_back());
        if (!parsed->firstOk)
            parsed->items.pop_back();
        const Parsed<T>& ref = *parsed;
        f.parsed = std::move(parsed);
        return ref;
    }

    /// The value's elements, as all() wants them even for single-valued headers.
    template <class T>
    static const Parsed<T>& elementsOf(const Field& f)
    {
        if (const auto* cached = cachedAs<T>(f); cached && cached->elements)
            return *cached;
        auto parsed = parseElements<T>(f.value);
        const Parsed<T>& ref = *parsed;
        f.parsed = std::move(parsed);
        return ref;
    }

    template <class T>
    static void keepParsed(Field& field, T value)
    {
        auto parsed = std::make_shared<Parsed<T>>();
        parsed->elements = readAsElements<T>(field.type);
        parsed->items.push_back(std::move(value));
        parsed->firstOk = parsed->allOk = true;
        field.parsed = std::move(parsed);
    }

    std::string_view own(std::string value);
    std::vector<Field>::iterator findField(HeaderType type, std::string_view name);

    // Which header types the message holds, one bit each: the checks and readers ask for
    // some twenty types a message mostly lacks, each a walk over every field without it.
    // Every insertion marks its type; every removal recounts (removals are rare).
    static constexpr std::size_t kTypeWords = (static_cast<std::size_t>(HeaderType::Count_) + 63) / 64;
    [[nodiscard]] bool present(HeaderType type) const noexcept
    {
        const auto index = static_cast<std::size_t>(type);
        return (mPresent[index / 64] >> (index % 64)) & 1u;
    }
    void markPresent(HeaderType type) noexcept
    {
        const auto index = static_cast<std::size_t>(type);
        mPresent[index / 64] |= std::uint64_t{1} << (index % 64);
    }
    void recountPresent() noexcept;

    std::shared_ptr<const std::string> mBuffer;
    std::vector<std::shared_ptr<const std::string>> mOwned;
    bool mIsRequest = true;
    std::string_view mMethod;
    MethodType mMethodType = MethodType::Unknown;
    Uri mRequestUri;
    int mStatus = 0;
    std::string_view mReason;
    std::vector<Field> mFields;
    std::array<std::uint64_t, kTypeWords> mPresent{};
    std::string_view mBody;
    mutable unsigned char mPassedCheck = 0;   // 0: not checked; else the CheckDepth passed, plus one
};

} // namespace sip
