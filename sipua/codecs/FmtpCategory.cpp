#include "sipua/codecs/FmtpCategory.hpp"

#include "sip/util/Text.hpp"

#include <charconv>
#include <sstream>

namespace Vantrel {

namespace {

bool isBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool endsName(char c) noexcept
{
    return isBlank(c) || c == ';' || c == '=' || c == '?' || c == '>';
}

bool endsValue(char c) noexcept
{
    return isBlank(c) || c == ';' || c == '?' || c == '>';
}

} // namespace

bool FmtpCategory::parse(std::string_view text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && isBlank(text[i]))
            ++i;
        const std::size_t nameStart = i;
        while (i < n && !endsName(text[i]))
            ++i;
        std::string name(text.substr(nameStart, i - nameStart));
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::string value;
        bool quoted = false;
        if (i < n && text[i] == '=') {
            ++i;
            if (i < n && text[i] == '"') {
                const std::size_t close = text.find('"', i + 1);
                if (close == std::string_view::npos)
                    return false;
                value.assign(text.substr(i + 1, close - i - 1));
                quoted = true;
                i = close + 1;
            } else {
                const std::size_t valueStart = i;
                while (i < n && !endsValue(text[i]))
                    ++i;
                value.assign(text.substr(valueStart, i - valueStart));
            }
        }
        if (!name.empty())
            mParameters.push_back(std::make_unique<CodecParameter>(std::move(name), std::move(value), quoted));
        if (i >= n || text[i] != ';')
            break;
        ++i;
    }
    return true;
}

bool FmtpCategory::setText(const char* data, std::size_t length)
{
    mParameters.clear();
    if (data == nullptr)
        return true;
    return parse(std::string_view(data, length));
}

void FmtpCategory::encode(std::ostream& out) const
{
    bool first = true;
    for (const auto& p : mParameters) {
        if (!first)
            out << ';';
        first = false;
        out << p->name();
        if (p->quoted())
            out << "=\"" << p->value() << '"';
        else if (!p->value().empty())
            out << '=' << p->value();
    }
}

const CodecParameter* FmtpCategory::findParameter(std::string_view name) const
{
    for (const auto& p : mParameters)
        if (sip::iequals(p->name(), name))
            return p.get();
    return nullptr;
}

bool FmtpCategory::find(std::string_view name, std::string& value) const
{
    const CodecParameter* p = findParameter(name);
    if (p == nullptr)
        return false;
    value = p->value();
    return true;
}

int fmtpInt(const FmtpCategory& category, std::string_view name, int defaultValue)
{
    const CodecParameter* p = category.findParameter(name);
    if (p == nullptr || p->value().empty())
        return defaultValue;
    const std::string& text = p->value();
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return defaultValue;
    return value;
}

int FmtpParameter::setText(std::string_view text)
{
    if (!mCategory.setText(text.data(), text.size())) {
        // A half-read list beside the old text would make the next offer carry neither.
        (void)mCategory.setText(mText.data(), mText.size());
        return -1;
    }
    mText.assign(text);
    return 0;
}

int FmtpParameter::getInt(std::string_view name, int defaultValue) const
{
    return fmtpInt(mCategory, name, defaultValue);
}

std::string FmtpParameter::encoded() const
{
    std::ostringstream out;
    encode(out);
    return out.str();
}

} // namespace Vantrel
