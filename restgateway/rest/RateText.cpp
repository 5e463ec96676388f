#include "restgateway/rest/RateText.hpp"

#include "restgateway/GatewayUtil.hpp"

#include <cctype>
#include <cstdlib>

namespace Vantrel {

double readRateText(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        number += text[i++];
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        number += c;
    }
    if (!digits)
        return 0.0;
    // Only a sign, digits and one point remain, which strtod reads whole.
    return std::strtod(number.c_str(), nullptr);
}

std::string writeRateText(double rate)
{
    return formatDecimal5(rate);
}

} // namespace Vantrel
