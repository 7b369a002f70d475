#pragma once
// Request frames. A parameter request is the address byte (address + 127), 0xFA and a parameter
// code; an archive pointer request is the address byte, 0xF5 and four ASCII digits of the record
// number. Requests carry no checksum; a reply is the plain address byte and eight characters.
#include <string>

#include "platform/Types.h"

namespace dkf {

constexpr Byte kReadParameter = 0xFA;
constexpr Byte kSelectRecord = 0xF5;
constexpr Integer kParameterRequestLength = 3;
constexpr Integer kPointerRequestLength = 6;
constexpr Integer kReplyLength = 9;

// Parameter codes.
constexpr char kCodeSerial = 'N';
constexpr char kCodeDiameter = '7';
constexpr char kCodeVolumeReverse = '0';
constexpr char kCodeVolumeDirect = '1';
constexpr char kCodeOperatingTime = '3';
constexpr char kCodeFlowM3h = '4';
constexpr char kCodeFlowPercent = '6';
constexpr char kCodeArchiveVolumeDirect = 'Q';
constexpr char kCodeArchiveVolumeReverse = 'q';
constexpr char kCodeArchiveTimeDirect = 'T';
constexpr char kCodeArchiveTimeReverse = 't';

inline Byte AddressByte(Integer address) { return static_cast<Byte>(address + 127); }

// The value text up to its first NUL (the receive window may hold NULs after a short reply).
std::string ValueText(const std::string& s);
// A reply text as a number ("." separator, blanks and an exponent allowed, within the range of a
// 32-bit float); false when it does not convert.
bool ReplyToSingle(const std::string& reply, Single& value);

}  // namespace dkf
