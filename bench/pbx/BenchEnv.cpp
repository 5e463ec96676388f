/*
 * Reads benchmark settings from the environment, builds scenario paths under the source tree, and
 * reduces samples to percentiles by sorting a private copy.
 */
#include "bench/pbx/BenchEnv.hpp"

#include "VtTestPaths.hpp"

#include <algorithm>
#include <cstdlib>

namespace Vantrel::bench {

long envNumber(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    // Unset and empty both give the fallback; text with no leading number gives 0.
    return value != nullptr && *value != '\0' ? std::atol(value) : fallback;
}

std::string envText(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

std::string scenario(const std::string& name)
{
    return std::string(VT_SOURCE_DIR) + "/bench/pbx/data/" + name;
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Of 200 values, q 0.99 picks index 198; the cap keeps q = 1 on the last.
    const auto at = std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())));
    return values[at];
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    // {1, 2, 4, 8} gives 3.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace Vantrel::bench
