#include "scheduler/ProductVersion.hpp"

#include <cctype>
#include <vector>

namespace Vantrel::maintain {

namespace {

bool parts(const std::string& text, std::vector<unsigned long long>& out)
{
    out.clear();
    if (text.empty()) {
        return false;
    }
    unsigned long long value = 0;
    bool digits = false;
    for (const char c : text) {
        if (c == '.') {
            if (!digits) {
                return false;
            }
            out.push_back(value);
            value = 0;
            digits = false;
        } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 && value < 100000000000ull) {
            value = value * 10 + static_cast<unsigned>(c - '0');
            digits = true;
        } else {
            return false;
        }
    }
    if (!digits) {
        return false;
    }
    out.push_back(value);
    return true;
}

} // namespace

int compareVersions(const std::string& a, const std::string& b, bool& valid)
{
    std::vector<unsigned long long> left;
    std::vector<unsigned long long> right;
    valid = parts(a, left) && parts(b, right);
    if (!valid) {
        return 0;
    }
    const auto size = std::max(left.size(), right.size());
    left.resize(size, 0);
    right.resize(size, 0);
    for (std::size_t i = 0; i < size; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

} // namespace Vantrel::maintain
