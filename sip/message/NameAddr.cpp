#include "sip/message/NameAddr.hpp"

#include "sip/message/Lex.hpp"
#include "sip/util/Text.hpp"

namespace sip {

bool NameAddr::parse(std::string_view s, NameAddr& out)
{
    out = NameAddr();
    std::size_t pos = lex::skipWs(s, 0);
    if (pos >= s.size())
        return false;
    std::size_t uriStart;
    std::size_t uriEnd;
    std::size_t after;
    // A '<' after the first ';' sits in a parameter of an addr-spec (a quoted value), and
    // a display name holds no ';' outside quotes.
    const std::size_t angleOrSemi = s.find_first_of("<;", pos);
    if (s[pos] == '"' || (angleOrSemi != std::string_view::npos && s[angleOrSemi] == '<')) {
        if (s[pos] == '"') {
            const std::size_t end = lex::endOfQuoted(s, pos);
            if (end == std::string_view::npos)
                return false;
            lex::appendUnquoted(s, pos, end, out.displayName);
            pos = lex::skipWs(s, end);
        } else {
            // Display name as tokens separated by blanks.
            const std::size_t lt = angleOrSemi;
            std::string_view tokens = s.substr(pos, lt - pos);
            while (!tokens.empty() && lex::isWs(tokens.back()))
                tokens.remove_suffix(1);
            std::size_t i = 0;
            while (i < tokens.size()) {
                const std::size_t start = i;
                while (i < tokens.size() && isTokenChar(tokens[i]))
                    ++i;
                if (i == start)
                    return false;
                if (!out.displayName.empty())
                    out.displayName += ' ';
                out.displayName.append(tokens.substr(start, i - start));
                i = lex::skipWs(tokens, i);
            }
            pos = lt;
        }
        if (pos >= s.size() || s[pos] != '<')
            return false;
        uriStart = pos + 1;
        uriEnd = s.find('>', uriStart);
        if (uriEnd == std::string_view::npos)
            return false;
        after = uriEnd + 1;
    } else {
        if (s.substr(pos) == "*" || (s[pos] == '*' && lex::skipWs(s, pos + 1) == s.size())) {
            out.star = true;
            return true;
        }
        // addr-spec: the URI ends at the first blank or ';' (which starts header parameters).
        uriStart = pos;
        uriEnd = uriStart;
        while (uriEnd < s.size() && !lex::isWs(s[uriEnd]) && s[uriEnd] != ';')
            ++uriEnd;
        const std::string_view bare = s.substr(uriStart, uriEnd - uriStart);
        if (bare.find_first_of("?,") != std::string_view::npos)
            return false;
        after = uriEnd;
    }
    if (!Uri::parse(s.substr(uriStart, uriEnd - uriStart), out.uri))
        return false;
    return ParamList::parseHeaderParams(s.substr(after), out.params);
}

void NameAddr::encode(std::string& out) const
{
    if (star) {
        out += '*';
        return;
    }
    if (!displayName.empty()) {
        lex::appendQuoted(displayName, out);
        out += ' ';
    }
    out += '<';
    uri.encode(out);
    out += '>';
    params.encode(out);
}

std::string NameAddr::toString() const
{
    std::string out;
    encode(out);
    return out;
}

} // namespace sip
