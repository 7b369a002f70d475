// Any reply texts a meter may send, stored as consecutive hours of one meter's archive and read
// back as intervals: the store keeps them as they came, an interval is measured only when both
// of its ends are numbers, its volume is then never negative and never empty, a missing or reset
// interval has none, and every number an export writes is a JSON number.
//
// Input: texts separated by '\n'; each is the volume of the next hour, then (after a '|' in it)
// its operating time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/Addressing.h"
#include "history/Intervals.h"

namespace {

// The grammar of a JSON number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool IsJsonNumber(const std::string& s) {
    size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size()) return false;
    if (s[i] == '0') {
        ++i;
    } else if (s[i] >= '1' && s[i] <= '9') {
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    } else {
        return false;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        const size_t digits = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == digits) return false;
    }
    return i == s.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<dkf::ArchiveReading> readings;
    size_t start = 0;
    int hour = 0;
    while (start <= input.size() && hour < 200) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        const size_t bar = line.find('|');
        const dkf::Integer record = dkf::RecordNumber(3, 1 + hour / 24, hour % 24);
        readings.push_back({2024, record, true, true, line.substr(0, bar)});
        if (bar != std::string::npos)
            readings.push_back({2024, record, true, false, line.substr(bar + 1)});
        ++hour;
        start = end + 1;
    }
    dkf::HistoryStore store(":memory:");
    store.SaveReadout({"fuzz", "p", "none", 1, 0, 0}, "1", true, 0, readings);
    for (const auto step : {dkf::IntervalStep::Records, dkf::IntervalStep::Hour,
                            dkf::IntervalStep::Day}) {
        dkf::IntervalQuery q;
        q.serial = "1";
        q.step = step;
        for (const dkf::Interval& in : dkf::StoredIntervals(store, q)) {
            if (in.end <= in.start) std::abort();
            if (in.quality == dkf::Quality::Measured) {
                if (!in.volume || *in.volume < 0) std::abort();
            } else if (in.volume) {
                std::abort();
            }
            const std::string number = dkf::NormalNumber(in.volumeText);
            if (!number.empty() && !IsJsonNumber(number)) std::abort();
            if (number.empty() && dkf::VolumeValue(in.volumeText)) std::abort();
        }
    }
    return 0;
}
