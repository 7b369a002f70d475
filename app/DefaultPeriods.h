#pragma once
// Periods that hold data when none is asked for: the meter's archive ends at the present hour, so
// a period that starts today reads nothing whole.
#include "platform/DateUtils.h"

namespace dkf {

// The first day of the month before the one of `now`.
inline TDateTime PreviousMonthStart(TDateTime now) {
    Word y = 0, m = 0, d = 0;
    DecodeDate(now, y, m, d);
    return IncMonth(EncodeDate(y, m, 1), -1);
}

// The day before the one of `now`.
inline TDateTime Yesterday(TDateTime now) {
    return IncDay(DateOf(now), -1);
}

}  // namespace dkf
