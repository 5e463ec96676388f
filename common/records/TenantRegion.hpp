#pragma once

#include <algorithm>
#include <string_view>

namespace Vantrel {

/// Whether a tenant's notices are written in Chinese: its region is "China" in any case of
/// its letters, or "中国" (UTF-8). Thread: any.
[[nodiscard]] inline bool isChinaRegion(std::string_view region)
{
    constexpr std::string_view kEnglish = "China";
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return region == "中国"
           || std::ranges::equal(region, kEnglish, [&](char a, char b) { return lower(a) == lower(b); });
}

} // namespace Vantrel
