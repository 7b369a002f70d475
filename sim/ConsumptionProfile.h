#pragma once

#include <cstdint>

namespace dkfsim {

// What flows through one meter in one hour: a deterministic function of the seed and the hour,
// shaped like a district's water use (morning and evening peaks, quiet nights, lower weekends,
// more in summer, occasional short reverse flows).
struct HourFlow {
    std::int64_t directLitres = 0;
    std::int64_t reverseLitres = 0;
    int directMinutes = 0;   // minutes with direct flow, 0..60
    int reverseMinutes = 0;  // minutes with reverse flow, 0..60
};

class ConsumptionProfile {
public:
    ConsumptionProfile(std::uint64_t seed, int diameterMm);

    // hourIndex as CivilTime::hourIndex().
    HourFlow hour(std::int64_t hourIndex) const;

    // Largest flow the pipe is rated for, m3/h.
    double maxFlow() const { return maxFlow_; }

    // Counter readings at installation, derived from the seed.
    std::int64_t initialDirectLitres() const { return initialDirect_; }
    std::int64_t initialReverseLitres() const { return initialReverse_; }
    std::int64_t initialDirectMinutes() const { return initialDirectMinutes_; }
    std::int64_t initialReverseMinutes() const { return initialReverseMinutes_; }

private:
    double uniform(std::int64_t hourIndex, std::uint64_t stream) const;

    std::uint64_t seed_;
    double maxFlow_;
    double meanFlow_;
    std::int64_t initialDirect_;
    std::int64_t initialReverse_;
    std::int64_t initialDirectMinutes_;
    std::int64_t initialReverseMinutes_;
};

}  // namespace dkfsim
