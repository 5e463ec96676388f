#include "certmaker/DomainName.hpp"

#include <arpa/inet.h>

#include <cctype>

namespace Vantrel::certmaker {

namespace {

/// RFC 1123 section 2.1: the top label is never all digits, so a mistyped address
/// (10.0.0.256, 010.0.0.1, 10.0.0) is refused rather than made a DNS name.
bool isHostName(const std::string& text)
{
    std::size_t labelLength = 0;
    bool labelHasNonDigit = false;
    char previous = '.';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '.') {
            if (labelLength == 0 || previous == '-') {
                return false;
            }
            labelLength = 0;
            labelHasNonDigit = false;
        } else if (std::isalnum(u) != 0 || c == '-') {
            if ((labelLength == 0 && c == '-') || ++labelLength > 63) {
                return false;
            }
            labelHasNonDigit = labelHasNonDigit || std::isdigit(u) == 0;
        } else {
            return false;
        }
        previous = c;
    }
    return labelLength > 0 && previous != '-' && labelHasNonDigit;
}

} // namespace

DomainKind classifyDomain(const std::string& domain)
{
    if (domain.empty() || domain.size() > kMaxDomainLength) {
        return DomainKind::Invalid;
    }
    unsigned char address[16];
    if (inet_pton(AF_INET, domain.c_str(), address) == 1) {
        return DomainKind::Ipv4;
    }
    if (inet_pton(AF_INET6, domain.c_str(), address) == 1) {
        return DomainKind::Ipv6;
    }
    return isHostName(domain) ? DomainKind::HostName : DomainKind::Invalid;
}

} // namespace Vantrel::certmaker
