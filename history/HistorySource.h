#pragma once
// Records of one meter as the store holds them, answered as the meter answered them: an archive
// readout over this source makes the same table, totals and report as the live readout did.
#include <optional>
#include <string>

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

}  // namespace dkf
