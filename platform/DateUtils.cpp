/*
 * Converts between date-time serials and calendar fields and does arithmetic on them. Decoding and
 * the day, hour and minute steps start from Split, which rounds a serial to whole milliseconds.
 * Two inverse helpers turn a civil date into a day count from 1970 and back, and a fixed offset
 * links that count to the serial. Month steps go through the decoded fields instead, because
 * months differ in length. No state is kept between calls.
 */
#include "platform/DateUtils.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace dkf {
namespace {

constexpr double kMsPerDay = 86400000.0;

long DaysFromCivil(int y, int m, int d) {
    // Howard Hinnant's algorithm, days since 1970-01-01.
    y -= m <= 2;
    // The shift by 399 makes the division round down for negative years, so the year within the
    // era stays in 0..399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The year is counted from March, which puts the leap day last: 1 March gives 0 and 1 January
    // gives 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 0 is March and 10 is January; January and February belong to
    // the next civil year, hence the correction of y below.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

// 1899-12-30 is 25569 days before 1970-01-01.
constexpr long kUnixEpochSerial = 25569;

// Whole days and milliseconds of the day; negative serials count the fraction as positive time.
void Split(TDateTime dt, long& days, long& ms) {
    double whole = std::trunc(dt);
    double frac = std::fabs(dt - whole);
    // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which the carry below turns
    // into day 2 with 0 ms.
    ms = std::lround(frac * kMsPerDay);
    days = static_cast<long>(whole);
    if (ms >= 86400000) {
        ms -= 86400000;
        days += dt < 0 ? -1 : 1;
    }
}

// Inverse of Split: on negative days the time is subtracted, so day -1 at 06:00 becomes -1.25.
TDateTime Join(long days, long ms) {
    const double frac = ms / kMsPerDay;
    return days < 0 ? days - frac : days + frac;
}


}  // namespace

bool IsLeapYear(Word y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

Word DaysInAMonth(Word year, Word month) {
    static constexpr Word kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year)) return 29;
    // Months count from 1; the remainder keeps 13 inside the table, as January.
    return kDays[(month - 1) % 12];
}

TDateTime EncodeDate(Word year, Word month, Word day) {
    return static_cast<TDateTime>(DaysFromCivil(year, month, day) + kUnixEpochSerial);
}

TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec) {
    return (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / kMsPerDay;
}

TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec,
                         Word msec) {
    return EncodeDate(year, month, day) + EncodeTime(hour, min, sec, msec);
}

void DecodeDate(TDateTime dt, Word& year, Word& month, Word& day) {
    long days = 0;
    long ms = 0;
    Split(dt, days, ms);
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days - kUnixEpochSerial, y, m, d);
    year = static_cast<Word>(y);
    month = static_cast<Word>(m);
    day = static_cast<Word>(d);
}

void DecodeTime(TDateTime dt, Word& hour, Word& min, Word& sec, Word& msec) {
    long days = 0;
    long ms = 0;
    Split(dt, days, ms);
    hour = static_cast<Word>(ms / 3600000);
    min = static_cast<Word>(ms / 60000 % 60);
    sec = static_cast<Word>(ms / 1000 % 60);
    msec = static_cast<Word>(ms % 1000);
}

void DecodeDateTime(TDateTime dt, Word& year, Word& month, Word& day, Word& hour, Word& min,
                    Word& sec, Word& msec) {
    // Both calls split the same value, so a time that rounds up to midnight yields 00:00:00.000
    // together with the matching date.
    DecodeDate(dt, year, month, day);
    DecodeTime(dt, hour, min, sec, msec);
}

TDateTime DateOf(TDateTime dt) {
    long days = 0;
    long ms = 0;
    Split(dt, days, ms);
    return static_cast<TDateTime>(days);
}

TDateTime TimeOf(TDateTime dt) {
    long days = 0;
    long ms = 0;
    Split(dt, days, ms);
    return ms / kMsPerDay;
}

TDateTime IncMonth(TDateTime dt, int months) {
    Word y = 0;
    Word m = 0;
    Word d = 0;
    DecodeDate(dt, y, m, d);
    // Months are counted from zero so that December stays in its year: 31 January 2024 plus one
    // month gives 24289, which is month 2 of 2024, and the day is cut to 29.
    int total = y * 12 + (m - 1) + months;
    const Word ny = static_cast<Word>(total / 12);
    const Word nm = static_cast<Word>(total % 12 + 1);
    const Word last = DaysInAMonth(ny, nm);
    if (d > last) d = last;
    return EncodeDate(ny, nm, d) + TimeOf(dt);
}

TDateTime IncDay(TDateTime dt, int days) {
    long whole = 0;
    long ms = 0;
    Split(dt, whole, ms);
    return Join(whole + days, ms);
}

TDateTime IncMinute(TDateTime dt, int minutes) {
    long whole = 0;
    long ms = 0;
    Split(dt, whole, ms);
    long long total = static_cast<long long>(whole) * 86400000LL + ms + minutes * 60000LL;
    // Rounds down so that the remainder is a positive time of day: 30 minutes before serial 0
    // gives day -1 and 84600000 ms, which is 23:30.
    long long d = total >= 0 ? total / 86400000LL : -((-total + 86399999LL) / 86400000LL);
    return Join(static_cast<long>(d), static_cast<long>(total - d * 86400000LL));
}

TDateTime IncHour(TDateTime dt, int hours) { return IncMinute(dt, hours * 60); }

TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Seconds and milliseconds come from the same clock reading, so they cannot disagree across a
    // second boundary.
    return EncodeDateTime(static_cast<Word>(local.tm_year + 1900), static_cast<Word>(local.tm_mon + 1),
                          static_cast<Word>(local.tm_mday), static_cast<Word>(local.tm_hour),
                          static_cast<Word>(local.tm_min), static_cast<Word>(local.tm_sec),
                          static_cast<Word>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return DateOf(Now()); }

}  // namespace dkf
