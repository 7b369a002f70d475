#pragma once
// What a consumption chart shows, worked out from stored intervals without any drawing: one slot
// per hour, day or month, the volume of each flow in it, and which bins have no volume (they are
// drawn as missing, never as a zero bar).
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/Intervals.h"
#include "platform/Types.h"

namespace dkf {

struct ChartSlot {
    TDateTime start = 0, end = 0;
    // m3 delivered; empty when that flow's volume is not known for the slot.
    std::optional<double> forward, reverse;
    // A flow shown on the chart has no volume here (not held, or the counter was reset).
    bool missing = false;
    bool reset = false;  // the reason is a counter that went down
};

// A label of the time axis over the bins [first, last].
struct ChartLabel {
    int first = 0, last = 0;
    std::string text;
};

struct ChartSeries {
    IntervalStep step = IntervalStep::Day;
    std::string serial, diameter;
    // Which flows have any record in the span: a flow never read is left out, not drawn missing.
    bool hasForward = false, hasReverse = false;
    std::vector<ChartSlot> bins;
    std::vector<ChartLabel> labels;
    double maxVolume = 0;  // the largest volume of either flow (0 when none)
    std::string title;     // meter, what the bars are and the period
};

// Merges the intervals of the two flows (either may be empty: not asked) into bins keyed by
// their start; both lists come from StoredIntervals with the same step and span. Step Records is
// charted as hours. A flow counts as shown when one of its intervals has a volume text held.
ChartSeries MakeChartSeries(const std::vector<Interval>& forward,
                            const std::vector<Interval>& reverse, IntervalStep step,
                            const std::string& serial, const std::string& diameter = {});

// Both flows of a meter from the store, as `MakeChartSeries` charts them; `q.direct` is ignored.
ChartSeries StoredChartSeries(const HistoryStore& store, const IntervalQuery& q,
                              const std::string& diameter = {});

// A chart file that cannot be written: the message says why.
class ChartFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "png", "svg" or "pdf" from a chart file's extension (any case); empty for any other.
std::string ChartFileFormat(const std::string& path);

}  // namespace dkf
