#include "archive/Addressing.h"

#include "archive/Readout.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

Integer RecordNumber(Integer month, Integer day, Integer hour) {
    return (month - 1) * kRecordsPerMonth + (day - 1) * kRecordsPerDay + hour;
}

std::array<Integer, 4> RecordDigits(Integer record) {
    const Integer d1 = record / 1000;
    const Integer d2 = (record - d1 * 1000) / 100;
    const Integer d3 = (record - d1 * 1000 - d2 * 100) / 10;
    const Integer d4 = record - d1 * 1000 - d2 * 100 - d3 * 10;
    return {d1 + '0', d2 + '0', d3 + '0', d4 + '0'};
}

std::array<Integer, 3> DecodeRecord(Integer record) {
    const Integer month = record / kRecordsPerMonth + 1;
    const Integer r = record - (month - 1) * kRecordsPerMonth;
    const Integer day = r / kRecordsPerDay + 1;
    const Integer hour = r - (day - 1) * kRecordsPerDay;
    return {month, day, hour};
}

std::string RecordText(Integer record) {
    const auto [month, day, hour] = DecodeRecord(record);
    // Appended rather than "0" + std::string: g++ 12 at -O3 warns (-Wrestrict) on the latter.
    auto two = [](Integer v) {
        std::string text(v < 10 ? "0" : "");
        text += std::to_string(v);
        return text;
    };
    return two(hour) + ":" + two(day) + "-" + two(month);
}

Word HourBeforeRecord(TDateTime moment) {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(moment, y, m, d, h, mi, s, ms);
    return static_cast<Word>((m - 1) * kRecordsPerMonth + (d - 1) * kRecordsPerDay + h - 1);
}

bool HourEnded(Word year, Word month, Word day, Word hour, TDateTime now) {
    if (month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month) || hour > 23)
        return false;
    // Half a millisecond for the rounding of day fractions.
    return IncHour(EncodeDateTime(year, month, day, hour, 0), 1) <= now + 0.5 / 86400000;
}

Word RecordYear(Integer record, TDateTime now) {
    const auto [month, day, hour] = DecodeRecord(record);
    Word y = 0, m = 0, d = 0;
    DecodeDate(now, y, m, d);
    for (Word year = y; year + 8 > y; --year) {
        if (HourEnded(year, static_cast<Word>(month), static_cast<Word>(day),
                      static_cast<Word>(hour), now))
            return year;
    }
    return 0;
}

TDateTime LastEndedHour(TDateTime now) {
    Word h = 0, mi = 0, s = 0, ms = 0;
    DecodeTime(now, h, mi, s, ms);
    return DateOf(now) + (h - 1.0) / 24;
}

// Steps 2 to 5 shared by both cursors: digits, decoded position and its display.
void ArchiveReadout::ShowRecord(Integer record, Integer& n, Integer& d1, Integer& d2, Integer& d3,
                                Integer& d4) {
    n = record;
    const auto digits = RecordDigits(n);
    d1 = digits[0];
    d2 = digits[1];
    d3 = digits[2];
    d4 = digits[3];
    view_.ShowPosition(RecordText(n));
}

// The record of the period start (outside a readout) or of the readout cursor, with the
// end-of-data check during a readout.
void ArchiveReadout::arhivClick1() {
    if (loop_.flag_B) {
        Word myM2 = 0, myD2 = 0;
        DecodeDate(cursor_.readoutDate, cursor_.myG2, myM2, myD2);
        cursor_.readingYear = cursor_.myG2;
        const Integer day = RecordNumber(myM2, myD2, 0);
        cursor_.recordCursor = day + cursor_.myCas;
        Word newGod = 0, newMmes = 0, newDen = 0;
        DecodeDate(loop_.newDate, newGod, newMmes, newDen);
        const Word newAtag = HourBeforeRecord(loop_.newDate);
        if (loop_.flag_S) {
            // The last hour read is the last one that ended before the readout started.
            if (newAtag == cursor_.recordCursor) EndOfData();
        } else if (day == RecordNumber(newMmes, newDen, 0)) {
            EndOfData();
        }
    }
    ShowRecord(cursor_.recordCursor, cursor_.a, cursor_.a1, cursor_.a2, cursor_.a3, cursor_.a4);
}

// The same for the step-back cursor, without the end-of-data check.
void ArchiveReadout::arhivClick1d() {
    if (loop_.flag_B) {
        Word myG3 = 0, myM3 = 0, myD3 = 0, myhour3 = 0, myMin3 = 0, mySec3 = 0, myMilli3 = 0;
        DecodeDate(cursor_.stepBackDate, myG3, myM3, myD3);
        DecodeTime(cursor_.stepBackDate, myhour3, myMin3, mySec3, myMilli3);
        cursor_.readingYear = myG3;
        cursor_.recordCursor = RecordNumber(myM3, myD3, myhour3);
    }
    ShowRecord(cursor_.recordCursor, cursor_.ad, cursor_.ad1, cursor_.ad2, cursor_.ad3,
               cursor_.ad4);
}

// Outside a readout: resets the table to the period start. During one: labels the row, selects
// the record and takes its two readings.
void ArchiveReadout::arhivClick2() {
    const std::string position = RecordText(cursor_.a);
    if (!loop_.flag_B) {
        cleartable();
        SetCell(0, 1, position);
        return;
    }
    if (loop_.itimer <= loop_.str23_30) {
        const std::string label =
            loop_.flag_S ? Format("%8d", loop_.itimer + 1) : "   " + position.substr(3, 5);
        SetCell(0, loop_.itimer + 2, label);
    }
    // The reply only confirms the selection; a failed one does not stop the reading.
    SelectRecordRequest(cursor_.a1, cursor_.a2, cursor_.a3, cursor_.a4);
    B_V1Click();
    B_TnClick();
}

}  // namespace dkf
