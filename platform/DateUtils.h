#pragma once
// Calendar operations on date-times (days since 1899-12-30, time of day as the fraction).
#include <optional>

#include "platform/Types.h"

namespace dkf {

bool IsLeapYear(Word year);
Word DaysInAMonth(Word year, Word month);
TDateTime EncodeDate(Word year, Word month, Word day);
TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec);
TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec = 0,
                         Word msec = 0);
void DecodeDate(TDateTime dt, Word& year, Word& month, Word& day);
void DecodeTime(TDateTime dt, Word& hour, Word& min, Word& sec, Word& msec);
void DecodeDateTime(TDateTime dt, Word& year, Word& month, Word& day, Word& hour, Word& min,
                    Word& sec, Word& msec);
TDateTime DateOf(TDateTime dt);  // the calendar date, time of day dropped
TDateTime TimeOf(TDateTime dt);  // the time of day only
// Months added with the day clamped to the end of the target month.
TDateTime IncMonth(TDateTime dt, int months);
TDateTime IncDay(TDateTime dt, int days);
TDateTime IncHour(TDateTime dt, int hours);
TDateTime IncMinute(TDateTime dt, int minutes);

// Local wall-clock time.
TDateTime Now();
TDateTime Date();

}  // namespace dkf
