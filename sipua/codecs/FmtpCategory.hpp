#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

/// One SDP format parameter: name, value (may be empty) and whether it was quoted.
/// Thread: plain value type.
class CodecParameter {
public:
    CodecParameter(std::string name, std::string value, bool quoted)
        : mName(std::move(name)), mValue(std::move(value)), mQuoted(quoted)
    {
    }
    virtual ~CodecParameter() = default;

    [[nodiscard]] virtual const std::string& name() const noexcept { return mName; }
    [[nodiscard]] virtual const std::string& value() const noexcept { return mValue; }
    [[nodiscard]] bool quoted() const noexcept { return mQuoted; }

private:
    std::string mName;
    std::string mValue;
    bool mQuoted;
};

/// The parsed "a=fmtp" parameters of one codec, in the order written.
/// Names compare without regard to case, values with case; the first of a name wins.
/// Thread: plain value type, owned with its codec.
class FmtpCategory {
public:
    virtual ~FmtpCategory() = default;

    /// Appends the parameters of text; false on an unterminated quoted value, the
    /// parameters before it kept.
    [[nodiscard]] virtual bool parse(std::string_view text);
    /// Empties the list, then parses.
    [[nodiscard]] virtual bool setText(const char* data, std::size_t length);
    /// name=value pairs joined by ";", quoted values with their quotes, empty ones as the name alone.
    virtual void encode(std::ostream& out) const;

    [[nodiscard]] bool find(std::string_view name, std::string& value) const;
    [[nodiscard]] const CodecParameter* findParameter(std::string_view name) const;
    [[nodiscard]] std::size_t size() const noexcept { return mParameters.size(); }
    [[nodiscard]] const std::vector<std::unique_ptr<CodecParameter>>& parameters() const noexcept
    {
        return mParameters;
    }

private:
    std::vector<std::unique_ptr<CodecParameter>> mParameters;
};

/// The fmtp of a codec as raw text and as the parsed list.
/// Thread: as its codec.
class FmtpParameter {
public:
    virtual ~FmtpParameter() = default;

    /// 0, or -1 when the text has an unterminated quoted value: the raw text and the
    /// list then stay as they were.
    [[nodiscard]] virtual int setText(std::string_view text);
    [[nodiscard]] virtual const std::string& rawText() const noexcept { return mText; }
    [[nodiscard]] virtual std::size_t parameterCount() const noexcept { return mCategory.size(); }
    virtual void encode(std::ostream& out) const { mCategory.encode(out); }
    /// The integer value of the first parameter of that name; the default when it is
    /// absent, empty or not a whole decimal integer that fits.
    [[nodiscard]] virtual int getInt(std::string_view name, int defaultValue) const;

    [[nodiscard]] std::string encoded() const;
    [[nodiscard]] const FmtpCategory& category() const noexcept { return mCategory; }

private:
    FmtpCategory mCategory;
    std::string mText;
};

/// getInt over any parsed list (the local side's text during negotiation).
[[nodiscard]] int fmtpInt(const FmtpCategory& category, std::string_view name, int defaultValue);

} // namespace Vantrel
