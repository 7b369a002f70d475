#pragma once
// Records of one meter as the store holds them, answered as the meter answered them: an archive
// readout over this source makes the same table, totals and report as the live readout did.
#include <optional>
#include <string>

#include "archive/Readout.h"
#include "archive/RecordSource.h"
#include "history/HistoryStore.h"

namespace dkf {

class HistorySource : public RecordSource {
public:
    // `periodStart` places the meter's year-less record numbers in time: a record is taken in
    // the year that puts it nearest to the period start. `now` is the moment the end of the
    // meter's data is judged by.
    HistorySource(const HistoryStore& store, std::string serial, TDateTime periodStart,
                  TDateTime now);

    bool Connected() const override { return true; }
    TDateTime Now() const override { return now_; }
    Reply RequestRecord(Integer d1, Integer d2, Integer d3, Integer d4,
                        const char* failureText) override;
    Reply RequestParameter(char code, const char* failureText) override;

    // Readings asked for that the store does not hold.
    Integer Missing() const { return missing_; }

private:
    const HistoryStore& store_;
    std::string serial_;
    TDateTime start_;
    TDateTime now_;
    std::optional<RecordKey> selected_;
    Integer missing_ = 0;
};

// A period's readout made from the store as the live one was made: the held records answer as the
// meter did, and the meter's data ends where it ended when the period was last read. Empty when
// the store holds no record of the period.
struct StoredReadout {
    ReadoutResult result;
    Integer missing = 0;  // readings the store does not hold (failed readings in the result)
};
std::optional<StoredReadout> ReadStoredPeriod(const HistoryStore& store, const std::string& serial,
                                              bool daily, TDateTime start, int hour, bool direct);

}  // namespace dkf
