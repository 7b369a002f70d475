#pragma once
// The reporting period: the held start date and the values derived from it, and the calendar
// steps of the period spinners.
#include "platform/Types.h"

namespace dkf {

struct Period {
    TDateTime myDate = 0;        // the held start date
    Word myD = 0, myM = 0, myG = 0;  // its day, month and year
    Integer CAS = 0;             // start hour
    Integer DEN = 0;             // records before the start day in its month
    Integer MES = 0;             // records before the start month
    Integer KOLDNE = 0;          // days in the start month

    // myDate into myG/myM/myD.
    void DecodeHeldDate();
};

// The calendar step of a spinner release: the year and month steps keep the day, clamped to the
// end of a shorter target month; the day step crosses month and year ends.
enum class PeriodUnit { Year, Month, Day };
TDateTime StepPeriod(TDateTime date, PeriodUnit unit, bool forward);

// The start hour after an hour spinner release: -1 wraps to 23 of the day before, 24 to 0 of the
// day after. Returns the day shift (-1, 0 or 1) and normalises the hour.
int WrapStartHour(int& hour);

}  // namespace dkf
