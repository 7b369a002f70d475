#pragma once
// Where an archive readout gets its records: the meter on the line, or records kept earlier.
#include <string>

#include "meter/MeterLine.h"
#include "platform/Types.h"

namespace dkf {

class RecordSource {
public:
    virtual ~RecordSource() = default;
    // False once the link is gone: the readout asks nothing more.
    virtual bool Connected() const = 0;
    // The moment the end of the meter's data is judged by.
    virtual TDateTime Now() const = 0;
    // Selects the record whose number has the digit codes d1..d4.
    virtual Reply RequestRecord(Integer d1, Integer d2, Integer d3, Integer d4,
                                const char* failureText) = 0;
    // Reads a register of the selected record.
    virtual Reply RequestParameter(char code, const char* failureText) = 0;
    // The dialed link dropped: nothing more will answer.
    virtual bool CarrierLost() const { return false; }
    // A word for the status line.
    virtual void StatusText(const std::string&) {}
};

// The meter on the line.
class LineRecordSource : public RecordSource {
public:
    explicit LineRecordSource(MeterLine& line) : line_(line) {}
    bool Connected() const override { return line_.Connected(); }
    TDateTime Now() const override { return line_.host().Now(); }
    Reply RequestRecord(Integer d1, Integer d2, Integer d3, Integer d4,
                        const char* failureText) override {
        return line_.RequestRecord(d1, d2, d3, d4, failureText);
    }
    Reply RequestParameter(char code, const char* failureText) override {
        return line_.RequestParameter(code, failureText);
    }
    bool CarrierLost() const override { return line_.CarrierLost(); }
    void StatusText(const std::string& text) override { line_.e1_text(text); }

private:
    MeterLine& line_;
};

// One reading of an archive record as the meter sent it: kept so that the readout can be stored
// and made again from what was stored.
struct ArchiveReading {
    Word year = 0;
    Integer record = 0;    // hour of the year as the meter numbers it (31 days a month)
    bool direct = true;    // the flow asked for
    bool volume = true;    // the accumulated volume, else the operating time
    std::string reply;     // the value text as it came
};

}  // namespace dkf
