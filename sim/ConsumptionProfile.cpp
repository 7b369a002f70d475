/*
 * Draws repeatable pseudo-random numbers by hashing the seed rather than advancing a generator.
 * The constructor turns seed and bore into a flow limit, a mean flow and starting counter
 * readings; hour() then scales the mean by time of day, weekend, season and noise. Since hour()
 * changes no state, hours can be asked for in any order, and repeatedly, with the same answer.
 */
#include "sim/ConsumptionProfile.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sim/CivilTime.h"

namespace dkfsim {

namespace {

std::uint64_t splitmix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Keeps the top 53 bits, which a double holds exactly, so the result lies in [0, 1) and never
// reaches 1.
double toUnit(std::uint64_t x) {
    return static_cast<double>(x >> 11) * 0x1.0p-53;
}

// Share of the day's mean flow per hour.
constexpr double kWorkday[24] = {0.25, 0.18, 0.15, 0.15, 0.20, 0.45, 1.10, 1.70,
                                 1.60, 1.20, 1.00, 1.00, 1.05, 1.00, 0.95, 0.95,
                                 1.05, 1.30, 1.55, 1.60, 1.45, 1.15, 0.75, 0.45};
constexpr double kWeekend[24] = {0.35, 0.25, 0.18, 0.15, 0.15, 0.20, 0.40, 0.75,
                                 1.20, 1.45, 1.40, 1.30, 1.25, 1.10, 1.00, 1.00,
                                 1.05, 1.20, 1.40, 1.45, 1.30, 1.05, 0.70, 0.50};
constexpr double kWeekendLevel = 0.8;

}  // namespace

ConsumptionProfile::ConsumptionProfile(std::uint64_t seed, int diameterMm) : seed_(seed) {
    const double d = std::max(diameterMm, 1) / 1000.0;
    maxFlow_ = std::numbers::pi / 4 * d * d * 10.0 * 3600.0;  // 10 m/s through the bore
    const double u0 = toUnit(splitmix64(seed_ ^ 0xA5A5));
    const double u1 = toUnit(splitmix64(seed_ ^ 0x5A5A));
    const double u2 = toUnit(splitmix64(seed_ ^ 0x3C3C));
    // A 50 mm bore gives a limit of about 70.7 m3/h and so a mean between about 2.0 and 3.7 m3/h.
    meanFlow_ = maxFlow_ * 0.04 * (0.7 + 0.6 * u0);
    initialDirect_ = static_cast<std::int64_t>((1000.0 + 20000.0 * u1) * 1000.0);
    initialReverse_ = static_cast<std::int64_t>(50000.0 * u2);
    // Reuses u1 so that running time grows with volume: u1 = 0.5 gives 11000 m3 and 12000 hours.
    initialDirectMinutes_ = static_cast<std::int64_t>(2000 + 20000 * u1) * 60;
    initialReverseMinutes_ = static_cast<std::int64_t>(40 * u2) * 60;
}

// Each stream number gives a separate draw for the same hour; reusing one would tie two decisions
// together.
double ConsumptionProfile::uniform(std::int64_t hourIndex, std::uint64_t stream) const {
    return toUnit(splitmix64(splitmix64(seed_ + stream * 0x632BE59BD9B4E019ull) ^
                             static_cast<std::uint64_t>(hourIndex)));
}

HourFlow ConsumptionProfile::hour(std::int64_t hourIndex) const {
    const CivilTime t = CivilTime::fromHourIndex(hourIndex);
    const bool weekend = t.weekday() == 0 || t.weekday() == 6;
    const double shape = weekend ? kWeekend[t.hour] * kWeekendLevel : kWorkday[t.hour];
    const double season =
        1.0 + 0.15 * std::cos(2 * std::numbers::pi * (t.dayOfYear() - 200) / 365.0);
    double flow = meanFlow_ * shape * season * (0.85 + 0.3 * uniform(hourIndex, 1));
    // Some nights nobody draws water at all.
    if (t.hour >= 1 && t.hour <= 4 && uniform(hourIndex, 2) < 0.35) flow = 0;

    HourFlow h;
    h.directLitres = static_cast<std::int64_t>(std::llround(flow * 1000.0));
    // Below one percent of the rated flow the meter counts only part of the hour as running.
    const double threshold = maxFlow_ * 0.01;
    // With a threshold of 0.7 m3/h, a flow of 0.35 counts as 30 minutes.
    h.directMinutes =
        flow >= threshold ? 60 : static_cast<int>(std::lround(60.0 * flow / threshold));
    if (uniform(hourIndex, 3) < 0.02) {  // a short backflow after a pressure drop
        // The draw stays below 1, so this yields 5..199 litres and 1..9 minutes.
        h.reverseLitres = 5 + static_cast<std::int64_t>(195 * uniform(hourIndex, 4));
        h.reverseMinutes = 1 + static_cast<int>(9 * uniform(hourIndex, 5));
    }
    return h;
}

}  // namespace dkfsim
