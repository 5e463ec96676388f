#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantrel::media::testing {

/// A sine of `hz` at `rate`, amplitude `amplitude`, `samples` long.
inline std::vector<std::int16_t> sine(double hz, int rate, std::size_t samples, double amplitude = 12000.0,
                                      std::size_t phaseOffset = 0)
{
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i + phaseOffset) / rate)));
    return out;
}

struct ToneReport {
    double frequency = 0;  ///< Hz, from the zero crossings
    double snrDb = -100;   ///< the fitted sine against everything else
    double rms = 0;
};

/// Measures the main tone of a signal: its frequency from upward zero crossings (with
/// hysteresis, so that noise near zero does not add crossings) and the ratio of the
/// least-squares sine at that frequency to the residue.
inline ToneReport analyzeTone(const std::int16_t* pcm, std::size_t samples, int rate)
{
    ToneReport report;
    if (samples < 16)
        return report;
    double energy = 0;
    double peak = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        energy += static_cast<double>(pcm[i]) * pcm[i];
        peak = std::max(peak, std::fabs(static_cast<double>(pcm[i])));
    }
    report.rms = std::sqrt(energy / static_cast<double>(samples));
    const double threshold = peak * 0.2;
    // Upward zero crossings (armed by a swing below -threshold, so noise near zero adds
    // none); the period is the mean of the intervals near their median, which a gap (a
    // lost packet concealed by silence) does not pull.
    std::vector<double> crossings;
    bool armed = false;
    for (std::size_t i = 1; i < samples; ++i) {
        if (pcm[i] < -threshold)
            armed = true;
        if (armed && pcm[i - 1] <= 0 && pcm[i] > 0) {
            crossings.push_back(static_cast<double>(i - 1) + static_cast<double>(-pcm[i - 1]) / (pcm[i] - pcm[i - 1]));
            armed = false;
        }
    }
    if (crossings.size() < 3)
        return report;
    std::vector<double> intervals;
    for (std::size_t i = 1; i < crossings.size(); ++i)
        intervals.push_back(crossings[i] - crossings[i - 1]);
    std::vector<double> sorted = intervals;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0;
    int count = 0;
    for (double interval : intervals)
        if (interval > median * 0.75 && interval < median * 1.25) {
            sum += interval;
            ++count;
        }
    report.frequency = static_cast<double>(rate) * count / sum;
    // Least squares fit of a sin + b cos at the measured frequency.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double w = 2.0 * M_PI * report.frequency * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += pcm[i] * s;
        xc += pcm[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double toneEnergy = 0, residue = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double w = 2.0 * M_PI * report.frequency * static_cast<double>(i) / rate;
        const double fit = a * std::sin(w) + b * std::cos(w);
        toneEnergy += fit * fit;
        residue += (pcm[i] - fit) * (pcm[i] - fit);
    }
    report.snrDb = 10.0 * std::log10(toneEnergy / std::max(residue, 1e-9));
    return report;
}

inline ToneReport analyzeTone(const std::vector<std::int16_t>& pcm, int rate, std::size_t skip = 0)
{
    if (skip >= pcm.size())
        return {};
    return analyzeTone(pcm.data() + skip, pcm.size() - skip, rate);
}

/// The median SNR of 100 ms windows past `skip`: a packet a loaded machine delays
/// (concealed, a phase jump) spoils one window, a codec or packing fault spoils them all.
inline double medianWindowSnr(const std::vector<std::int16_t>& pcm, int rate, std::size_t skip)
{
    const std::size_t window = static_cast<std::size_t>(rate) / 10;
    std::vector<double> snrs;
    for (std::size_t at = skip; window > 0 && at + window <= pcm.size(); at += window)
        snrs.push_back(analyzeTone(pcm.data() + at, window, rate).snrDb);
    if (snrs.empty())
        return -100;
    std::nth_element(snrs.begin(), snrs.begin() + static_cast<std::ptrdiff_t>(snrs.size() / 2), snrs.end());
    return snrs[snrs.size() / 2];
}

} // namespace Vantrel::media::testing
