#include "common/records/FieldText.hpp"

#include <charconv>
#include <type_traits>

namespace Vantrel::records {
namespace {

std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool readField(std::string_view text, FieldRef ref, BoolForm form)
{
    return std::visit(
        [text, form](auto* member) {
            using T = std::remove_pointer_t<decltype(member)>;
            if constexpr (std::is_same_v<T, bool>) {
                *member = text == (form == BoolForm::Word ? "TRUE" : "1");
                return true;
            } else if constexpr (std::is_same_v<T, std::string>) {
                member->assign(text);
                return true;
            } else {
                const std::string_view digits = trimBlanks(text);
                T value{};
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
                if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
                    return false;
                }
                *member = value;
                return true;
            }
        },
        ref);
}

std::string writeField(FieldRef ref, BoolForm form)
{
    return std::visit(
        [form](auto* member) -> std::string {
            using T = std::remove_pointer_t<decltype(member)>;
            if constexpr (std::is_same_v<T, bool>) {
                if (form == BoolForm::Word) {
                    return *member ? "TRUE" : "FALSE";
                }
                return *member ? "1" : "0";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return *member;
            } else {
                return std::to_string(*member);
            }
        },
        ref);
}

}  // namespace Vantrel::records
