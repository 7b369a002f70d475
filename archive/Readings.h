#pragma once
// The two readings of an archive record: cumulative volume and operating-time counter, each
// confirmed by two equal replies, with the interval since the last accepted reading.
#include <string>

#include "platform/Types.h"

namespace dkf {

// Decimals of a row's volumes: 7 less one for every power of ten the last accepted volume
// exceeds 10 by.
Integer VolumePrecision(Single lastAccepted);
// "%*.*f" with width 8 and p decimals; a negative p falls back to the runtime's default of two.
std::string FormatVolume(long double value, Integer p);
// Minutes as hours "." two-digit minutes; a negative span keeps its sign ("-1.15").
std::string FormatHoursMinutes(Integer minutes);
// An operating-time reply split at its first ":" into the hours text and (at most) two
// minute characters; a reply without ":" gives empty hours.
void SplitTimeReply(const std::string& reply, std::string& hours, std::string& minutes);

// A volume reply as a reading takes it: a number below the no-reply mark (the meter's mark of a
// missing value is above it).
bool ParseVolumeReply(const std::string& reply, Single& volume);
// An operating-time reply as a reading takes it: hours, ":" and two digits of minutes below 60,
// blanks around them; nothing else.
bool ParseTimeReply(const std::string& reply, Integer& hours, Integer& minutes);

}  // namespace dkf
