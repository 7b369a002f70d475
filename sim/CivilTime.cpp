/*
 * Converts between calendar dates and running day or hour counts, so that ordering, weekday and
 * day of year become plain integer arithmetic. The conversions do not check their input; isValid
 * does, and parse applies it before returning a moment.
 */
#include "sim/CivilTime.h"

#include <cstdio>
#include <ctime>

namespace dkfsim {

// Howard Hinnant's days_from_civil / civil_from_days (proleptic Gregorian calendar).
std::int64_t daysFromCivil(int year, int month, int day) {
    // Years are counted from March, which puts the leap day last. 1970-01-01 thus belongs to year
    // 1969, and the result for it is 0.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are shifted first to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace {

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March, 0 to 11; 10 and 11 are January and February of the next calendar year.
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // 2000 is a leap year, 1900 is not.
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
    return kDays[month - 1];
}

std::int64_t CivilTime::hourIndex() const {
    return daysFromCivil(year, month, day) * 24 + hour;
}

CivilTime CivilTime::fromHourIndex(std::int64_t hours) {
    // Rounds down before 1970: hour -1 gives day -1 and hour 23.
    std::int64_t days = hours >= 0 ? hours / 24 : (hours - 23) / 24;
    CivilTime t;
    civilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(hours - days * 24);
    t.minute = 0;
    return t;
}

bool CivilTime::isValid() const {
    return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) && hour >= 0 &&
           hour <= 23 && minute >= 0 && minute <= 59;
}

int CivilTime::weekday() const {
    const std::int64_t d = daysFromCivil(year, month, day);
    // Adding 7 keeps the remainder from going negative for days before 1970.
    return static_cast<int>(((d % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

int CivilTime::dayOfYear() const {
    return static_cast<int>(daysFromCivil(year, month, day) - daysFromCivil(year, 1, 1)) + 1;
}

std::optional<CivilTime> CivilTime::parse(std::string_view text) {
    const std::string s(text);
    CivilTime t;
    int consumed = 0;
    // The %n is not among the five conversions counted; comparing it with the length refuses
    // trailing text.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d%n", &t.year, &t.month, &t.day, &t.hour,
                    &t.minute, &consumed) != 5 ||
        static_cast<std::size_t>(consumed) != s.size() || !t.isValid()) {
        return std::nullopt;
    }
    return t;
}

std::string CivilTime::toString() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
    return buf;
}

CivilTime CivilTime::localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

}  // namespace dkfsim
