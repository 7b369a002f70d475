/*
 * Moves a period's start date by calendar units and folds its start hour into 0 to 23.
 */
#include "archive/Period.h"

#include "platform/DateUtils.h"

namespace dkf {

// After myDate changes, myG, myM and myD stay stale until this runs.
void Period::DecodeHeldDate() {
    DecodeDate(myDate, myG, myM, myD);
}

TDateTime StepPeriod(TDateTime date, PeriodUnit unit, bool forward) {
    const int sign = forward ? 1 : -1;
    switch (unit) {
        case PeriodUnit::Year:
            return IncMonth(date, 12 * sign);
        case PeriodUnit::Month:
            return IncMonth(date, sign);
        case PeriodUnit::Day:
            break;
    }
    return IncDay(date, sign);
}

int WrapStartHour(int& hour) {
    // Not a modulo: 30 would also become 0 with a shift of one day.
    if (hour > 23) {
        hour = 0;
        return 1;
    }
    if (hour < 0) {
        hour = 23;
        return -1;
    }
    return 0;
}

}  // namespace dkf
