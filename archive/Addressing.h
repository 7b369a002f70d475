#pragma once
// Archive record numbers: a month owns 31 day slots of 24 hourly records, with no year, so the
// number of (month, day, hour) is the same every year and runs from 0 to 8927.
#include <array>
#include <string>

#include "platform/Types.h"

namespace dkf {

constexpr Integer kRecordsPerDay = 24;
constexpr Integer kRecordsPerMonth = 31 * kRecordsPerDay;  // 744, whatever the month's length

Integer RecordNumber(Integer month, Integer day, Integer hour);
// ASCII codes of the thousands, hundreds, tens and units digit, as the pointer request carries.
std::array<Integer, 4> RecordDigits(Integer record);
// Month, day and hour of a record number.
std::array<Integer, 3> DecodeRecord(Integer record);
// "hh:dd-mm", the position shown in e_DATA (07:15-03 for record 1831).
std::string RecordText(Integer record);
// The record of the hour before a moment, in 16-bit arithmetic: hour 0 of 1 January gives 65535.
Word HourBeforeRecord(TDateTime moment);

// Whether the hour that starts at (year, month, day, hour) has ended by `now`. A date the
// calendar does not have never ends.
bool HourEnded(Word year, Word month, Word day, Word hour, TDateTime now);
// The year of the most recent occurrence of a record's hour that has ended by `now`: the ring of
// year-less records holds that one. 0 when none ended in the eight years before (29 February
// gets one every four).
Word RecordYear(Integer record, TDateTime now);
// The start of the last hour that has ended by `now`: the newest record the meter holds.
TDateTime LastEndedHour(TDateTime now);

}  // namespace dkf
