#include "sip/message/SdpContents.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>

namespace sip {
namespace {

std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] != ' ')
            ++pos;
        if (pos > start)
            out.push_back(s.substr(start, pos - start));
    }
    return out;
}

bool parseConnection(std::string_view s, SdpContents::Connection& out)
{
    const auto w = words(s);
    if (w.size() != 3)
        return false;
    out.netType.assign(w[0]);
    out.addrType.assign(w[1]);
    out.address.assign(w[2]);
    return true;
}

SdpContents::Attribute parseAttribute(std::string_view s)
{
    SdpContents::Attribute a;
    const auto colon = s.find(':');
    a.name.assign(s.substr(0, colon));
    if (colon != std::string_view::npos) {
        a.value.assign(s.substr(colon + 1));
        a.hasValue = true;
    }
    return a;
}

void line(std::string& out, char type, std::string_view value)
{
    out += type;
    out += '=';
    out += value;
    out += "\r\n";
}

void connectionLine(std::string& out, const SdpContents::Connection& c)
{
    line(out, 'c', c.netType + " " + c.addrType + " " + c.address);
}

void attributeLines(std::string& out, const std::vector<SdpContents::Attribute>& attributes)
{
    for (const auto& a : attributes)
        line(out, 'a', a.hasValue ? a.name + ":" + a.value : a.name);
}

bool isDirection(std::string_view name)
{
    return name == "sendrecv" || name == "sendonly" || name == "recvonly" || name == "inactive";
}

} // namespace

const SdpContents::Attribute* SdpContents::Media::attribute(std::string_view name) const noexcept
{
    for (const auto& a : attributes)
        if (a.name == name)
            return &a;
    return nullptr;
}

std::vector<std::string_view> SdpContents::Media::attributeValues(std::string_view name) const
{
    std::vector<std::string_view> out;
    for (const auto& a : attributes)
        if (a.name == name)
            out.push_back(a.value);
    return out;
}

void SdpContents::Media::addAttribute(std::string name, std::string value)
{
    const bool hasValue = !value.empty();
    attributes.push_back(Attribute{std::move(name), std::move(value), hasValue});
}

void SdpContents::Media::removeAttribute(std::string_view name)
{
    std::erase_if(attributes, [name](const Attribute& a) { return a.name == name; });
}

std::string_view SdpContents::Media::ownDirection() const noexcept
{
    for (const auto& a : attributes)
        if (isDirection(a.name))
            return a.name;
    return {};
}

std::string_view SdpContents::direction() const noexcept
{
    for (const auto& a : attributes)
        if (isDirection(a.name))
            return a.name;
    return "sendrecv";
}

std::string_view SdpContents::direction(const Media& stream) const noexcept
{
    const std::string_view own = stream.ownDirection();
    return own.empty() ? direction() : own;
}

void SdpContents::Media::setDirection(std::string_view direction)
{
    std::erase_if(attributes, [](const Attribute& a) { return isDirection(a.name); });
    attributes.push_back(Attribute{std::string(direction), {}, false});
}

const SdpContents::Attribute* SdpContents::attribute(std::string_view name) const noexcept
{
    for (const auto& a : attributes)
        if (a.name == name)
            return &a;
    return nullptr;
}

bool SdpContents::parse(std::string_view text, SdpContents& out)
{
    out = SdpContents();
    std::size_t pos = 0;
    bool first = true;
    Media* current = nullptr;
    while (pos < text.size()) {
        auto lf = text.find('\n', pos);
        if (lf == std::string_view::npos)
            lf = text.size();
        std::string_view l = text.substr(pos, lf - pos);
        pos = lf + 1;
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        if (l.empty())
            continue;
        if (l.size() < 2 || l[1] != '=')
            return false;
        const char type = l[0];
        const std::string_view value = l.substr(2);
        if (first) {
            std::uint64_t v = 0;
            if (type != 'v' || !parseUnsigned(value, 9, v))
                return false;
            out.version = static_cast<int>(v);
            first = false;
            continue;
        }
        if (type == 'm') {
            const auto w = words(value);
            if (w.size() < 3)
                return false;
            Media m;
            m.type.assign(w[0]);
            const auto slash = w[1].find('/');
            std::uint64_t port = 0;
            std::uint64_t count = 0;
            if (!parseUnsigned(w[1].substr(0, slash), 65535, port))
                return false;
            if (slash != std::string_view::npos && !parseUnsigned(w[1].substr(slash + 1), 65535, count))
                return false;
            m.port = static_cast<std::uint16_t>(port);
            m.portCount = static_cast<std::uint16_t>(count);
            m.protocol.assign(w[2]);
            for (std::size_t i = 3; i < w.size(); ++i)
                m.formats.emplace_back(w[i]);
            out.media.push_back(std::move(m));
            current = &out.media.back();
            continue;
        }
        if (current) {
            switch (type) {
            case 'i': current->info.assign(value); break;
            case 'c': {
                Connection c;
                if (!parseConnection(value, c))
                    return false;
                current->connections.push_back(std::move(c));
                break;
            }
            case 'b': current->bandwidths.emplace_back(value); break;
            case 'k': current->key.assign(value); break;
            case 'a': current->attributes.push_back(parseAttribute(value)); break;
            default: break;
            }
            continue;
        }
        switch (type) {
        case 'o': {
            const auto w = words(value);
            if (w.size() != 6)
                return false;
            out.origin = Origin{std::string(w[0]), std::string(w[1]), std::string(w[2]),
                                std::string(w[3]), std::string(w[4]), std::string(w[5])};
            break;
        }
        case 's': out.sessionName.assign(value); break;
        case 'i': out.info.assign(value); break;
        case 'u': out.uri.assign(value); break;
        case 'e': out.emails.emplace_back(value); break;
        case 'p': out.phones.emplace_back(value); break;
        case 'c': {
            Connection c;
            if (!parseConnection(value, c))
                return false;
            out.connection = std::move(c);
            break;
        }
        case 'b': out.bandwidths.emplace_back(value); break;
        case 't': {
            const auto w = words(value);
            if (w.size() != 2)
                return false;
            out.times.push_back(Time{std::string(w[0]), std::string(w[1]), {}});
            break;
        }
        case 'r':
            if (!out.times.empty())
                out.times.back().repeats.emplace_back(value);
            break;
        case 'z': out.zone.assign(value); break;
        case 'k': out.key.assign(value); break;
        case 'a': out.attributes.push_back(parseAttribute(value)); break;
        default: break;
        }
    }
    return !first;
}

std::string SdpContents::encode() const
{
    std::string out;
    out.reserve(256 + media.size() * 128);
    line(out, 'v', std::to_string(version));
    line(out, 'o', origin.user + " " + origin.sessionId + " " + origin.sessionVersion + " " + origin.netType + " " +
                       origin.addrType + " " + origin.address);
    line(out, 's', sessionName.empty() ? std::string_view("-") : std::string_view(sessionName));
    if (!info.empty())
        line(out, 'i', info);
    if (!uri.empty())
        line(out, 'u', uri);
    for (const auto& e : emails)
        line(out, 'e', e);
    for (const auto& p : phones)
        line(out, 'p', p);
    if (connection)
        connectionLine(out, *connection);
    for (const auto& b : bandwidths)
        line(out, 'b', b);
    if (times.empty())
        line(out, 't', "0 0");
    for (const auto& t : times) {
        line(out, 't', t.start + " " + t.stop);
        for (const auto& r : t.repeats)
            line(out, 'r', r);
    }
    if (!zone.empty())
        line(out, 'z', zone);
    if (!key.empty())
        line(out, 'k', key);
    attributeLines(out, attributes);
    for (const auto& m : media) {
        std::string mline = m.type + " " + std::to_string(m.port);
        if (m.portCount != 0)
            mline += "/" + std::to_string(m.portCount);
        mline += " " + m.protocol;
        for (const auto& f : m.formats)
            mline += " " + f;
        line(out, 'm', mline);
        if (!m.info.empty())
            line(out, 'i', m.info);
        for (const auto& c : m.connections)
            connectionLine(out, c);
        for (const auto& b : m.bandwidths)
            line(out, 'b', b);
        if (!m.key.empty())
            line(out, 'k', m.key);
        attributeLines(out, m.attributes);
    }
    return out;
}

} // namespace sip
