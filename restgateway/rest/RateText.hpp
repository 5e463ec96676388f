#pragma once

#include <string>

namespace Vantrel {

/// A billing rate as a request carries it: blanks skipped, an optional sign,
/// decimal digits with at most one decimal point, read up to the first other
/// character; a text that begins with no number reads 0 ("abc" 0, " 1.5xyz"
/// 1.5). Exponents, "inf" and "nan" are not numbers here.
/// Thread: any thread.
[[nodiscard]] double readRateText(const std::string& text);

/// A stored rate as a reply shows it: five-digit decimal text (2 "2.0",
/// 0.314159 "0.31416", 0.000004 "0.0").
[[nodiscard]] std::string writeRateText(double rate);

} // namespace Vantrel
