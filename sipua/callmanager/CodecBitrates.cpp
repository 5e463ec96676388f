/*
 * Turns a codec's payload type and a rate in kbit/s into the bit rate to set, or into nothing when
 * the pair is not offered. The payload type picks a table or a range together with one of three
 * lookups: `named` reads the exact rate stored beside the name, while `listed` and `within`
 * multiply the name by 1000. The data is constant, so there is no state and no order of calls to
 * keep.
 */
#include "sipua/callmanager/CodecBitrates.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace Vantrel {
namespace {

using Mode = std::pair<int, int>;   // kbit/s as named, bit/s

constexpr std::array<Mode, 6> kAmr{{{4, 4750}, {5, 5150}, {6, 6700}, {7, 7400}, {10, 10200}, {12, 12200}}};
constexpr std::array<Mode, 8> kSpeexNarrow{
    {{2, 2150}, {3, 3950}, {5, 5950}, {8, 8000}, {11, 11000}, {15, 15000}, {18, 18200}, {24, 24600}}};
constexpr std::array<Mode, 11> kSpeexWide{{{3, 3950},
                                           {5, 5750},
                                           {7, 7750},
                                           {9, 9800},
                                           {12, 12800},
                                           {16, 16800},
                                           {20, 20600},
                                           {23, 23800},
                                           {27, 27800},
                                           {34, 34400},
                                           {42, 42400}}};
constexpr std::array<int, 2> kIlbc{13, 15};
constexpr std::array<int, 9> kAmrWide{7, 9, 12, 14, 16, 18, 20, 23, 24};
constexpr std::array<int, 3> kG7221{16, 24, 32};

// The same name stands for different rates in different tables: 5 gives 5150 from `kAmr`, 5950
// from `kSpeexNarrow` and 5750 from `kSpeexWide`. The table therefore has to match the payload
// type.
std::optional<int> named(std::span<const Mode> modes, int kbps)
{
    const auto found = std::find_if(modes.begin(), modes.end(), [kbps](const Mode& m) { return m.first == kbps; });
    return found == modes.end() ? std::nullopt : std::optional<int>(found->second);
}

std::optional<int> listed(std::span<const int> rates, int kbps)
{
    return std::find(rates.begin(), rates.end(), kbps) == rates.end() ? std::nullopt
                                                                       : std::optional<int>(kbps * 1000);
}

std::optional<int> within(int lowest, int highest, int kbps)
{
    // Both ends belong to the range: for 6 to 510, 6 gives 6000 and 511 gives nothing. The test
    // comes before the multiplication, so a huge `kbps` cannot overflow it.
    return kbps < lowest || kbps > highest ? std::nullopt : std::optional<int>(kbps * 1000);
}

} // namespace

std::optional<int> audioCodecBitrate(int payloadType, int kbps)
{
    switch (payloadType) {
    case 97: return listed(kIlbc, kbps);
    case 98: return named(kAmr, kbps);
    case 99: return listed(kAmrWide, kbps);
    case 100: return named(kSpeexNarrow, kbps);
    case 102: return named(kSpeexWide, kbps);
    case 103: return within(32, 54, kbps);
    case 104: return within(32, 160, kbps);
    case 105: return within(6, 510, kbps);
    case 121: return listed(kG7221, kbps);
    default: return std::nullopt;
    }
}

} // namespace Vantrel
