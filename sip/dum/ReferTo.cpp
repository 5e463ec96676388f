#include "sip/dum/ReferTo.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>
#include <cctype>

namespace sip {

std::string escapeUriHeaderValue(std::string_view value)
{
    static constexpr std::string_view kKept = "-_.!~*'()[]/?:+$";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || kKept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

NameAddr makeReferToWithReplaces(const NameAddr& target, const DialogRef& replaces)
{
    NameAddr out = target;
    std::string value;
    replaces.encode(value);
    out.uri.headers.erase(std::remove_if(out.uri.headers.begin(), out.uri.headers.end(),
                                         [](const auto& h) { return iequals(h.first, "Replaces"); }),
                          out.uri.headers.end());
    out.uri.headers.emplace_back("Replaces", escapeUriHeaderValue(value));
    return out;
}

bool parseReferTo(const SipMessage& refer, ReferTarget& out)
{
    if (refer.count(HeaderType::ReferTo) != 1)
        return false;
    std::vector<NameAddr> all;
    if (!refer.all(HeaderType::ReferTo, all) || all.size() != 1 || all.front().uri.empty())
        return false;
    out.target = all.front();
    out.headers.clear();
    out.replaces.reset();
    for (const auto& [name, raw] : out.target.uri.headers) {
        std::string value;
        if (!percentDecode(raw, value))
            return false;
        if (iequals(name, "Replaces")) {
            DialogRef ref;
            if (out.replaces || !DialogRef::parse(value, ref) || ref.toTag().empty() || ref.fromTag().empty())
                return false;
            out.replaces = std::move(ref);
            continue;
        }
        out.headers.emplace_back(name, std::move(value));
    }
    out.target.uri.headers.clear();
    if (const auto method = out.target.uri.params.get("method"); !method.empty())
        out.method = std::string(method);
    out.target.uri.params.remove("method");
    return true;
}

} // namespace sip
