#pragma once

#include <string>
#include <vector>

// Settings from the environment, scenario files and percentiles: what every PBX benchmark
// reads its load with and reports its figures by.
namespace Vantrel::bench {

long envNumber(const char* name, long fallback);
std::string envText(const char* name, const std::string& fallback);
/// A file of bench/pbx/data.
std::string scenario(const std::string& name);

/// The value below which a share `q` of `values` lies (0 for none).
[[nodiscard]] double percentile(std::vector<double> values, double q);
/// The middle of `values`, the mean of the two middle ones for an even count (0 for none):
/// of a few ratios, percentile(values, 0.5) would report the upper of the two.
[[nodiscard]] double median(std::vector<double> values);

} // namespace Vantrel::bench
