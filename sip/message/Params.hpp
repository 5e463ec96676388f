#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sip {

/// One ";name=value" parameter. Values are kept as received (URI parameters stay
/// escaped); a quoted header parameter value is kept without its quotes and `quoted` set.
struct Param {
    std::string name;
    std::string value;
    bool hasValue = false;
    bool quoted = false;
};

/// Appends "=value" (quoted when the parameter was), or nothing for a flag.
void appendParamValue(const Param& param, std::string& out);

/// An ordered list of parameters; names compare without regard to case.
class ParamList {
public:
    [[nodiscard]] const Param* find(std::string_view name) const noexcept;
    [[nodiscard]] bool has(std::string_view name) const noexcept { return find(name) != nullptr; }
    /// The value, or an empty view when absent or valueless.
    [[nodiscard]] std::string_view get(std::string_view name) const noexcept;
    void set(std::string_view name, std::string_view value, bool quoted = false);
    void setFlag(std::string_view name);
    void remove(std::string_view name);
    [[nodiscard]] bool empty() const noexcept { return mItems.empty(); }
    [[nodiscard]] const std::vector<Param>& items() const noexcept { return mItems; }
    void add(Param param) { mItems.push_back(std::move(param)); }
    /// A new empty last parameter for a parser to fill in place; dropLast takes it back.
    [[nodiscard]] Param& addEmpty() { return mItems.emplace_back(); }
    void dropLast() { mItems.pop_back(); }
    void reserve(std::size_t count) { mItems.reserve(count); }
    /// Appends ";name=value" for each parameter.
    void encode(std::string& out) const;

    /// Header parameters: (LWS ";" LWS name [LWS "=" LWS (token | quoted-string | [v6])])*.
    /// False on an empty name or a malformed value.
    [[nodiscard]] static bool parseHeaderParams(std::string_view text, ParamList& out);
    /// One header parameter, name [LWS "=" LWS value] LWS, from pos (past its ";" and
    /// white space); pos is left after it. False on an empty name or a malformed value.
    [[nodiscard]] static bool parseHeaderParam(std::string_view text, std::size_t& pos, Param& out);

private:
    std::vector<Param> mItems;
};

} // namespace sip
