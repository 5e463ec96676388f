#include "sip/message/Params.hpp"

#include "sip/message/Lex.hpp"
#include "sip/util/Text.hpp"

namespace sip {

const Param* ParamList::find(std::string_view name) const noexcept
{
    for (const auto& p : mItems)
        if (iequals(p.name, name))
            return &p;
    return nullptr;
}

std::string_view ParamList::get(std::string_view name) const noexcept
{
    const Param* p = find(name);
    return p ? std::string_view(p->value) : std::string_view();
}

void ParamList::set(std::string_view name, std::string_view value, bool quoted)
{
    for (auto& p : mItems) {
        if (iequals(p.name, name)) {
            p.value.assign(value);
            p.hasValue = true;
            p.quoted = quoted;
            return;
        }
    }
    mItems.push_back(Param{std::string(name), std::string(value), true, quoted});
}

void ParamList::setFlag(std::string_view name)
{
    for (auto& p : mItems) {
        if (iequals(p.name, name)) {
            p.value.clear();
            p.hasValue = false;
            return;
        }
    }
    mItems.push_back(Param{std::string(name), {}, false, false});
}

void ParamList::remove(std::string_view name)
{
    std::erase_if(mItems, [name](const Param& p) { return iequals(p.name, name); });
}

void appendParamValue(const Param& param, std::string& out)
{
    if (!param.hasValue)
        return;
    out += '=';
    if (param.quoted)
        lex::appendQuoted(param.value, out);
    else
        out += param.value;
}

void ParamList::encode(std::string& out) const
{
    for (const auto& p : mItems) {
        out += ';';
        out += p.name;
        appendParamValue(p, out);
    }
}

namespace {
/// An unquoted value: token characters, ':' and '/'.
constexpr auto kBareValueChars = [] {
    auto table = detail::kTokenChars;
    table[static_cast<unsigned char>(':')] = true;
    table[static_cast<unsigned char>('/')] = true;
    return table;
}();
} // namespace

bool ParamList::parseHeaderParam(std::string_view s, std::size_t& pos, Param& param)
{
    const std::size_t nameStart = pos;
    while (pos < s.size() && isTokenChar(s[pos]))
        ++pos;
    if (pos == nameStart)
        return false;
    param.name.assign(s.substr(nameStart, pos - nameStart));
    pos = lex::skipWs(s, pos);
    if (pos < s.size() && s[pos] == '=') {
        pos = lex::skipWs(s, pos + 1);
        if (pos >= s.size())
            return false;
        param.hasValue = true;
        if (s[pos] == '"') {
            const std::size_t end = lex::endOfQuoted(s, pos);
            if (end == std::string_view::npos)
                return false;
            lex::appendUnquoted(s, pos, end, param.value);
            param.quoted = true;
            pos = end;
        } else if (s[pos] == '[') {
            const std::size_t end = s.find(']', pos);
            if (end == std::string_view::npos)
                return false;
            param.value.assign(s.substr(pos, end + 1 - pos));
            pos = end + 1;
        } else {
            const std::size_t start = pos;
            while (pos < s.size() && kBareValueChars[static_cast<unsigned char>(s[pos])])
                ++pos;
            if (pos == start)
                return false;
            param.value.assign(s.substr(start, pos - start));
        }
        pos = lex::skipWs(s, pos);
    }
    return true;
}

bool ParamList::parseHeaderParams(std::string_view s, ParamList& out)
{
    std::size_t pos = lex::skipWs(s, 0);
    if (pos < s.size() && out.mItems.empty())
        out.mItems.reserve(4);   // a Via's branch, rport and received without growing
    while (pos < s.size()) {
        if (s[pos] != ';')
            return false;
        pos = lex::skipWs(s, pos + 1);
        // Read where the list keeps it, dropped again when it does not parse.
        if (!parseHeaderParam(s, pos, out.addEmpty())) {
            out.dropLast();
            return false;
        }
    }
    return true;
}

} // namespace sip
