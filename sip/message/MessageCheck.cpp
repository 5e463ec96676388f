#include "sip/message/MessageCheck.hpp"

#include "sip/util/Text.hpp"

#include <array>
#include <cstdint>
#include <iterator>

namespace sip {
namespace {

struct Checker {
    const SipMessage& msg;
    ParseResult result;

    bool fail(std::string_view reason)
    {
        result = ParseResult{ParseCode::Malformed, msg.isRequest() ? 400 : 0, reason};
        return false;
    }

    template <class T>
    bool list(HeaderType type, std::string_view reason)
    {
        return msg.allValid<T>(type) || fail(reason);
    }

    template <class T>
    bool single(HeaderType type, std::string_view reason)
    {
        if (!msg.has(type))
            return true;
        return msg.firstOf<T>(type) != nullptr || fail(reason);
    }

    bool numeric(HeaderType type, std::uint64_t max, std::string_view reason)
    {
        std::uint64_t value = 0;
        return !msg.has(type) || msg.number(type, max, value) || fail(reason);
    }

    bool basic()
    {
        // Headers that may appear only once (RFC 3261 section 7.3.1).
        static constexpr std::pair<HeaderType, std::string_view> kSingle[] = {
            {HeaderType::From, "Duplicate From"},       {HeaderType::To, "Duplicate To"},
            {HeaderType::CallId, "Duplicate Call-ID"},  {HeaderType::CSeq, "Duplicate CSeq"},
            {HeaderType::MaxForwards, "Duplicate Max-Forwards"},
            {HeaderType::ContentLength, "Duplicate Content-Length"}};
        // One walk over the fields counts all six, each field's slot found by its type.
        static constexpr auto kSlotOf = [] {
            std::array<std::uint8_t, 256> slots{};
            for (std::size_t i = 0; i < std::size(kSingle); ++i)
                slots[static_cast<std::size_t>(kSingle[i].first)] = static_cast<std::uint8_t>(i + 1);
            return slots;
        }();
        std::array<unsigned, std::size(kSingle)> seen{};
        for (const auto& field : msg.fields()) {
            const std::size_t slot = kSlotOf[static_cast<std::size_t>(field.type)];
            if (slot != 0 && ++seen[slot - 1] > 1)
                return fail(kSingle[slot - 1].second);
        }
        if (msg.isRequest() && !msg.requestUri().headers.empty())
            return fail("Request-URI carries headers");
        if (!msg.has(HeaderType::Via) || !msg.allValid<Via>(HeaderType::Via) || !msg.topVia())
            return fail("Malformed Via");
        if (!msg.firstOf<NameAddr>(HeaderType::From))
            return fail("Malformed From");
        if (!msg.firstOf<NameAddr>(HeaderType::To))
            return fail("Malformed To");
        if (trim(msg.callId()).empty())
            return fail("Missing Call-ID");
        const CSeq* cseq = msg.cseq();
        if (!cseq)
            return fail("Malformed CSeq");
        if (msg.isRequest() && cseq->method != msg.method())
            return fail("CSeq method does not match");
        return numeric(HeaderType::MaxForwards, 255, "Malformed Max-Forwards");
    }

    bool full()
    {
        constexpr std::uint64_t k32 = 0xffffffffu;
        return list<NameAddr>(HeaderType::Contact, "Malformed Contact") &&
               list<NameAddr>(HeaderType::Route, "Malformed Route") &&
               list<NameAddr>(HeaderType::RecordRoute, "Malformed Record-Route") &&
               list<NameAddr>(HeaderType::Path, "Malformed Path") &&
               list<NameAddr>(HeaderType::PAssertedIdentity, "Malformed P-Asserted-Identity") &&
               list<NameAddr>(HeaderType::PPreferredIdentity, "Malformed P-Preferred-Identity") &&
               single<NameAddr>(HeaderType::ReferTo, "Malformed Refer-To") &&
               single<NameAddr>(HeaderType::ReferredBy, "Malformed Referred-By") &&
               single<NameAddr>(HeaderType::PCalledPartyId, "Malformed P-Called-Party-ID") &&
               single<ParamValue>(HeaderType::ContentType, "Malformed Content-Type") &&
               single<ParamValue>(HeaderType::Event, "Malformed Event") &&
               single<ParamValue>(HeaderType::SubscriptionState, "Malformed Subscription-State") &&
               single<ParamValue>(HeaderType::SessionExpires, "Malformed Session-Expires") &&
               single<RAck>(HeaderType::RAck, "Malformed RAck") &&
               single<Auth>(HeaderType::Authorization, "Malformed Authorization") &&
               single<Auth>(HeaderType::ProxyAuthorization, "Malformed Proxy-Authorization") &&
               numeric(HeaderType::Expires, k32, "Malformed Expires") &&
               numeric(HeaderType::MinExpires, k32, "Malformed Min-Expires") &&
               numeric(HeaderType::RSeq, k32, "Malformed RSeq") && date();
    }

    // RFC 3261 section 20.17: SIP dates are always in GMT.
    bool date()
    {
        if (!msg.has(HeaderType::Date))
            return true;
        const std::string_view value = trim(msg.raw(HeaderType::Date));
        return (value.size() > 4 && value.substr(value.size() - 4) == " GMT") || fail("Malformed Date");
    }
};

} // namespace

ParseResult checkMessage(const SipMessage& msg, CheckDepth depth)
{
    if (msg.passedCheck(depth))
        return {};
    Checker checker{msg, {}};
    if ((msg.passedCheck(CheckDepth::Basic) || checker.basic()) && depth == CheckDepth::Full)
        checker.full();
    if (checker.result.ok())
        msg.notePassedCheck(depth);
    return checker.result;
}

} // namespace sip
