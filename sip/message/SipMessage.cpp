#include "sip/message/SipMessage.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>
#include <array>

namespace sip {
namespace {
constexpr std::array<std::string_view, 15> kMethods = {
    "", "INVITE", "ACK", "BYE", "CANCEL", "OPTIONS", "REGISTER", "PRACK", "SUBSCRIBE", "NOTIFY",
    "PUBLISH", "INFO", "REFER", "MESSAGE", "UPDATE"};

bool matches(const SipMessage::Field& f, HeaderType type, std::string_view name)
{
    return type != HeaderType::Unknown ? f.type == type : (f.type == HeaderType::Unknown && iequals(f.name, name));
}
} // namespace

MethodType methodTypeOf(std::string_view method) noexcept
{
    // Methods are case-sensitive (RFC 3261 section 7.1).
    for (std::size_t i = 1; i < kMethods.size(); ++i)
        if (kMethods[i] == method)
            return static_cast<MethodType>(i);
    return MethodType::Unknown;
}

std::string_view methodName(MethodType method) noexcept
{
    return kMethods[static_cast<std::size_t>(method)];
}

std::string_view reasonPhrase(int status) noexcept
{
    switch (status) {
    case 100: return "Trying";
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 183: return "Session Progress";
    case 199: return "Early Dialog Terminated";
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Notification";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 305: return "Use Proxy";
    case 380: return "Alternative Service";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 412: return "Conditional Request Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Unsupported URI Scheme";
    case 420: return "Bad Extension";
    case 421: return "Extension Required";
    case 422: return "Session Interval Too Small";
    case 423: return "Interval Too Brief";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call/Transaction Does Not Exist";
    case 482: return "Loop Detected";
    case 483: return "Too Many Hops";
    case 484: return "Address Incomplete";
    case 485: return "Ambiguous";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 489: return "Bad Event";
    case 491: return "Request Pending";
    case 493: return "Undecipherable";
    case 500: return "Server Internal Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Server Time-out";
    case 505: return "Version Not Supported";
    case 513: return "Message Too Large";
    case 600: return "Busy Everywhere";
    case 603: return "Decline";
    case 604: return "Does Not Exist Anywhere";
    case 606: return "Not Acceptable";
    default: return "";
    }
}

SipMessage SipMessage::makeRequest(std::string_view method, const Uri& requestUri)
{
    SipMessage msg;
    msg.mIsRequest = true;
    msg.mMethod = msg.own(std::string(method));
    msg.mMethodType = methodTypeOf(method);
    msg.mRequestUri = requestUri;
    return msg;
}

SipMessage SipMessage::makeResponse(const SipMessage& request, int status, std::string_view reason,
                                    std::string_view toTag)
{
    SipMessage msg;
    msg.mIsRequest = false;
    msg.mBuffer = request.mBuffer;
    msg.mOwned = request.mOwned;
    if (reason.empty()) {
        // The standard phrases are literals: nothing to own.
        msg.mStatus = status;
        msg.mReason = reasonPhrase(status);
    } else {
        msg.setStatus(status, reason);
    }
    msg.mFields.reserve(request.mFields.size());
    const bool keepsRecordRoute = status > 100 && status < 300 &&
                                  (request.mMethodType == MethodType::Invite || request.mMethodType == MethodType::Subscribe ||
                                   request.mMethodType == MethodType::Refer || request.mMethodType == MethodType::Notify);
    for (const auto& f : request.mFields) {
        if (f.type == HeaderType::Via || f.type == HeaderType::From || f.type == HeaderType::CallId ||
            f.type == HeaderType::CSeq || f.type == HeaderType::To ||
            (f.type == HeaderType::RecordRoute && keepsRecordRoute)) {
            msg.mFields.push_back(f);
            msg.markPresent(f.type);
        }
    }
    if (!toTag.empty() && status > 100) {
        const NameAddr* to = request.firstOf<NameAddr>(HeaderType::To);
        const std::string_view raw = request.raw(HeaderType::To);
        if (to && !to->params.has("tag") && raw.find_first_of("\r\n") == std::string_view::npos) {
            // The request's To as it came, with the tag after it: header parameters end a
            // To value in either form (every response a registrar or dialog sends).
            std::string value;
            value.reserve(raw.size() + 5 + toTag.size());
            value.append(raw).append(";tag=").append(toTag);
            msg.set(HeaderType::To, std::move(value));
        } else if (to && to->tag().empty()) {
            NameAddr tagged = *to;
            tagged.params.set("tag", toTag);
            msg.set(HeaderType::To, tagged.toString());
        }
    }
    return msg;
}

void SipMessage::setStatus(int status, std::string_view reason)
{
    mPassedCheck = 0;
    mIsRequest = false;
    mStatus = status;
    mReason = own(std::string(reason));
}

std::string_view SipMessage::own(std::string value)
{
    auto stored = std::make_shared<const std::string>(std::move(value));
    const std::string_view view(*stored);
    mOwned.push_back(std::move(stored));
    return view;
}

std::vector<SipMessage::Field>::iterator SipMessage::findField(HeaderType type, std::string_view name)
{
    return std::find_if(mFields.begin(), mFields.end(), [&](const Field& f) { return matches(f, type, name); });
}

bool SipMessage::has(HeaderType type) const noexcept
{
    return present(type);
}

std::size_t SipMessage::count(HeaderType type) const noexcept
{
    if (!present(type))
        return 0;
    return static_cast<std::size_t>(std::count_if(mFields.begin(), mFields.end(), [type](const Field& f) { return f.type == type; }));
}

bool SipMessage::has(std::string_view name) const noexcept
{
    const HeaderType type = headerTypeOf(name);
    return std::any_of(mFields.begin(), mFields.end(), [&](const Field& f) { return matches(f, type, name); });
}

std::string_view SipMessage::raw(HeaderType type) const noexcept
{
    if (!present(type))
        return {};
    for (const auto& f : mFields)
        if (f.type == type)
            return f.value;
    return {};
}

std::string_view SipMessage::raw(std::string_view name) const noexcept
{
    const HeaderType type = headerTypeOf(name);
    for (const auto& f : mFields)
        if (matches(f, type, name))
            return f.value;
    return {};
}

std::vector<std::string_view> SipMessage::rawAll(HeaderType type) const
{
    std::vector<std::string_view> out;
    for (const auto& f : mFields)
        if (f.type == type)
            out.push_back(f.value);
    return out;
}

std::vector<std::string_view> SipMessage::rawAll(std::string_view name) const
{
    const HeaderType type = headerTypeOf(name);
    std::vector<std::string_view> out;
    for (const auto& f : mFields)
        if (matches(f, type, name))
            out.push_back(f.value);
    return out;
}

void SipMessage::set(HeaderType type, std::string value)
{
    remove(type);
    add(type, std::move(value));
}

void SipMessage::set(std::string_view name, std::string value)
{
    remove(name);
    add(name, std::move(value));
}

void SipMessage::add(HeaderType type, std::string value)
{
    mPassedCheck = 0;
    mFields.push_back(Field{type, headerName(type), own(std::move(value))});
    markPresent(type);
}

void SipMessage::add(std::string_view name, std::string value)
{
    const HeaderType type = headerTypeOf(name);
    if (type != HeaderType::Unknown)
        return add(type, std::move(value));
    mPassedCheck = 0;
    mFields.push_back(Field{type, own(std::string(name)), own(std::move(value))});
    markPresent(type);
}

void SipMessage::prepend(HeaderType type, std::string value)
{
    mPassedCheck = 0;
    auto it = findField(type, {});
    mFields.insert(it == mFields.end() ? mFields.begin() : it, Field{type, headerName(type), own(std::move(value))});
    markPresent(type);
}

void SipMessage::remove(HeaderType type)
{
    mPassedCheck = 0;
    std::erase_if(mFields, [type](const Field& f) { return f.type == type; });
    recountPresent();
}

void SipMessage::remove(std::string_view name)
{
    mPassedCheck = 0;
    const HeaderType type = headerTypeOf(name);
    std::erase_if(mFields, [&](const Field& f) { return matches(f, type, name); });
    recountPresent();
}

void SipMessage::recountPresent() noexcept
{
    mPresent = {};
    for (const auto& f : mFields)
        markPresent(f.type);
}

void SipMessage::replaceTopVia(Via via)
{
    const auto it = findField(HeaderType::Via, {});
    const auto* cached = it == mFields.end() ? nullptr : cachedAs<Via>(*it);
    if (cached == nullptr || !cached->elements || !cached->allOk || cached->items.size() != 1) {
        // Several Vias in one value, or one not read yet: cut and prepend as a value of its own.
        removeFirstElement(HeaderType::Via);
        prependTyped(HeaderType::Via, std::move(via));
        return;
    }
    mPassedCheck = 0;
    it->value = own(via.toString());
    keepParsed(*it, std::move(via));
}

namespace {

/// The top Via's text with ";received=" appended and a valueless rport given its value,
/// which is what encoding the stamped Via again would give, for text that holds each of
/// them plainly: no received yet, "rport" once in lower case and without a value, no
/// quoted string. Empty where the text is not so; the Via is then encoded again.
std::string stampedViaText(std::string_view text, const Via& via, std::string_view received, std::string_view rport)
{
    constexpr std::string_view kRport = ";rport";
    if (via.params.has("received") || text.find('"') != std::string_view::npos)
        return {};
    std::size_t rportEnd = std::string_view::npos;
    if (!rport.empty()) {
        const Param* flag = via.params.find("rport");
        const std::size_t at = text.find(kRport);
        if (flag == nullptr || flag->hasValue || at == std::string_view::npos ||
            text.find(kRport, at + 1) != std::string_view::npos)
            return {};
        rportEnd = at + kRport.size();
        if (rportEnd < text.size() && text[rportEnd] != ';')
            return {};
    }
    constexpr std::string_view kReceived = ";received=";
    if (rportEnd == std::string_view::npos)
        rportEnd = text.size();   // no rport to give a value: the text whole, then received
    const std::size_t rportSize = rport.empty() ? 0 : rport.size() + 1;   // "=" and the port
    std::string out(text.size() + rportSize + kReceived.size() + received.size(), '\0');
    char* at = putText(out.data(), text.substr(0, rportEnd));
    if (rportSize != 0) {
        at = putText(at, "=");
        at = putText(at, rport);
    }
    at = putText(at, text.substr(rportEnd));
    at = putText(at, kReceived);
    putText(at, received);
    return out;
}

} // namespace

bool SipMessage::stampTopVia(std::string_view received, std::string_view rport)
{
    const auto it = findField(HeaderType::Via, {});
    const auto* cached = it == mFields.end() ? nullptr : cachedAs<Via>(*it);
    if (cached == nullptr || !cached->elements || !cached->allOk || cached->items.size() != 1 ||
        it->parsed.use_count() != 1)
        return false;
    // Made by this message and shared with no copy: changing it changes no one else's.
    Via& via = const_cast<Parsed<Via>*>(cached)->items.front();
    std::string text = stampedViaText(it->value, via, received, rport);
    via.params.set("received", received);
    if (!rport.empty())
        via.params.set("rport", rport);
    mPassedCheck = 0;
    it->value = own(text.empty() ? via.toString() : std::move(text));
    return true;
}

void SipMessage::removeFirstElement(HeaderType type)
{
    auto it = findField(type, {});
    if (it == mFields.end())
        return;
    mPassedCheck = 0;
    // Cut the first top-level element off the value; drop the field when nothing is left.
    std::size_t cut = std::string_view::npos;
    bool inAngle = false;
    const std::string_view v = it->value;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '"') {
            const auto end = lex::endOfQuoted(v, i);
            if (end == std::string_view::npos)
                break;
            i = end - 1;
        } else if (v[i] == '<') {
            inAngle = true;
        } else if (v[i] == '>') {
            inAngle = false;
        } else if (v[i] == ',' && !inAngle) {
            cut = i;
            break;
        }
    }
    if (cut == std::string_view::npos) {
        mFields.erase(it);
        recountPresent();
        return;
    }
    it->value = v.substr(lex::skipWs(v, cut + 1));
    it->parsed.reset();
}

void SipMessage::copyHeaders(const SipMessage& from, HeaderType type)
{
    for (const auto& f : from.mFields)
        if (f.type == type)
            add(type, std::string(f.value));
}

bool SipMessage::number(HeaderType type, std::uint64_t max, std::uint64_t& out) const
{
    for (const auto& f : mFields)
        if (f.type == type)
            return parseUnsigned(trim(f.value), max, out);
    return false;
}

namespace {
const NameAddr kNoAddress;
} // namespace

const NameAddr& SipMessage::from() const
{
    const NameAddr* from = firstOf<NameAddr>(HeaderType::From);
    return from ? *from : kNoAddress;
}

const NameAddr& SipMessage::to() const
{
    const NameAddr* to = firstOf<NameAddr>(HeaderType::To);
    return to ? *to : kNoAddress;
}

std::string_view SipMessage::fromTag() const
{
    const NameAddr* from = firstOf<NameAddr>(HeaderType::From);
    return from ? from->tag() : std::string_view();
}

std::string_view SipMessage::toTag() const
{
    const NameAddr* to = firstOf<NameAddr>(HeaderType::To);
    return to ? to->tag() : std::string_view();
}

void SipMessage::setBody(std::string contentType, std::string body)
{
    mPassedCheck = 0;
    remove(HeaderType::ContentType);
    if (!contentType.empty())
        add(HeaderType::ContentType, std::move(contentType));
    mBody = own(std::move(body));
}

void SipMessage::encode(std::string& out) const
{
    // The header lines and body are sized once and copied into place: a dozen headers were
    // some fifty appends, each testing the capacity and terminating the string again.
    const auto nameOf = [](const Field& f) { return f.type == HeaderType::Unknown ? f.name : headerName(f.type); };
    constexpr std::string_view kLengthName = "Content-Length: ";
    const std::string length = std::to_string(mBody.size());
    std::size_t size = kLengthName.size() + length.size() + 4 + mBody.size();
    for (const auto& f : mFields)
        if (f.type != HeaderType::ContentLength)
            size += nameOf(f).size() + f.value.size() + 4;
    out.reserve(out.size() + 256 + size);   // the start line rarely needs more
    if (mIsRequest) {
        out += mMethod;
        out += ' ';
        mRequestUri.encode(out);
        out += " SIP/2.0\r\n";
    } else {
        out += "SIP/2.0 ";
        out += std::to_string(mStatus);
        out += ' ';
        out += mReason;
        out += "\r\n";
    }
    const std::size_t start = out.size();
    out.resize(start + size);
    char* at = out.data() + start;
    for (const auto& f : mFields) {
        if (f.type == HeaderType::ContentLength)
            continue;
        at = putText(at, nameOf(f));
        at = putText(at, ": ");
        at = putText(at, f.value);
        at = putText(at, "\r\n");
    }
    at = putText(at, kLengthName);
    at = putText(at, length);
    at = putText(at, "\r\n\r\n");
    putText(at, mBody);
}

std::string SipMessage::encode() const
{
    std::string out;
    encode(out);
    return out;
}

std::string SipMessage::brief() const
{
    if (mIsRequest)
        return std::string(mMethod) + " " + mRequestUri.toString();
    return std::to_string(mStatus) + " " + std::string(mReason);
}

} // namespace sip
