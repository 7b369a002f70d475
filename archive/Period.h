#pragma once
// Report period selection: the held start date (myDate) and the start hour (UpDown5), and the
// recomputation of everything derived from them. The handlers are TForm1's; this header adds the
// free routines they share.
#include "platform/Types.h"

namespace dkf {

// The calendar step of a spinner release: the year and month steps keep the day, clamped to the
// end of a shorter target month; the day step crosses month and year ends.
enum class PeriodUnit { Year, Month, Day };
TDateTime StepPeriod(TDateTime date, PeriodUnit unit, bool forward);

// The start hour after an hour spinner release: -1 wraps to 23 of the day before, 24 to 0 of the
// day after. Returns the day shift (-1, 0 or 1) and normalises the hour.
int WrapStartHour(int& hour);

}  // namespace dkf
