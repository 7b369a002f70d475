#include "archive/Readout.h"

#include "archive/Addressing.h"
#include "archive/Readings.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

const std::string& ReadoutTable::Cell(int col, int row) const {
    static const std::string kEmpty;
    if (col < 0 || col >= kColumns || row < 0 || row >= static_cast<int>(rows.size())) return kEmpty;
    return rows[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

void ReadoutTable::SetCell(int col, int row, const std::string& text) {
    if (col < 0 || col >= kColumns || row < 0) return;
    if (row >= static_cast<int>(rows.size())) rows.resize(static_cast<size_t>(row) + 1);
    rows[static_cast<size_t>(row)][static_cast<size_t>(col)] = text;
}

std::string ReportPeriodText(const std::string& position) {
    std::string out;
    for (char c : position) {
        if (c == ':')
            out += ":59 ";
        else
            out += c;
    }
    return out;
}

ArchiveReadout::ArchiveReadout(MeterLine& line, ReadoutView& view)
    : ownSource_(std::make_unique<LineRecordSource>(line)), line_(*ownSource_), view_(view) {
    // The reading's time of day, from which the step-back cursor counts its hours.
    cursor_.readoutDate = EncodeTime(0, 59, 0, 0);
}

ArchiveReadout::ArchiveReadout(RecordSource& source, ReadoutView& view)
    : line_(source), view_(view) {
    cursor_.readoutDate = EncodeTime(0, 59, 0, 0);
}

void ArchiveReadout::KeepReading(bool volume, const std::string& reply) {
    // Without the meter's word that it moved to the record, the reply may be another record's.
    if (!reading_.selected) return;
    // The ring holds each record's most recent hour that has ended, whatever year was asked; an
    // hour asked that had not ended when the readout started holds an older year's value, or
    // nothing, and is not kept.
    const auto [month, day, hour] = DecodeRecord(cursor_.recordCursor);
    if (!HourEnded(cursor_.readingYear, static_cast<Word>(month), static_cast<Word>(day),
                   static_cast<Word>(hour), loop_.started)) {
        // Counted once per record, whichever of its values came.
        if (reading_.notEnded == 0 || reading_.lastNotEnded != cursor_.recordCursor)
            ++reading_.notEnded;
        reading_.lastNotEnded = cursor_.recordCursor;
        return;
    }
    reading_.readings.push_back({RecordYear(cursor_.recordCursor, loop_.started),
                                 cursor_.recordCursor, reading_.direct, volume, reply});
}

void ArchiveReadout::SetCell(int col, int row, const std::string& text) {
    table_.SetCell(col, row, text);
    view_.ShowCell(col, row, text);
}

void ArchiveReadout::SetHeadings() {
    static const char* const kHeadings[ReadoutTable::kColumns] = {
        "Дата", "V м3", "Vсут.м3", "Tн,ч", "Tн,мин", "Tн,ч.мин"};
    for (int c = 0; c < ReadoutTable::kColumns; ++c) SetCell(c, 0, kHeadings[c]);
}

void ArchiveReadout::SelectPeriod(Integer hour) {
    Period& p = period;
    p.CAS = hour;
    p.DEN = (p.myD - 1) * 24;
    p.MES = (p.myM - 1) * 744;
    p.KOLDNE = DaysInAMonth(p.myG, p.myM);
    loop_.daysShown = p.KOLDNE;
    // Heading, start row, one row per day, totals.
    table_.rowCount = p.KOLDNE + 3;
    view_.ShowRowCount(table_.rowCount);
    cursor_.recordCursor = p.DEN + p.MES + p.CAS;
    arhivClick1();
    arhivClick2();
}

void ArchiveReadout::cleartable() {
    for (int row = 1; row <= ReadoutTable::kFullRows; ++row) {
        SetCell(0, row, "");
        SetCell(1, row, "0");
        SetCell(2, row, "0");
        SetCell(3, row, "0");
        SetCell(4, row, "00");
        SetCell(5, row, "0");
    }
}

void ArchiveReadout::Stop(ReadoutKind kind) {
    loop_.newDate = line_.Now();
    loop_.flag_S = kind == ReadoutKind::Day;
    loop_.str23_30 = loop_.itimer;
}

void ArchiveReadout::Run(ReadoutKind kind, TDateTime startDate, Word startHour) {
    const bool daily = kind == ReadoutKind::Day;
    loop_.newDate = line_.Now();
    loop_.started = loop_.newDate;
    reading_.notEnded = 0;
    loop_.flag_S = daily;
    cursor_.temp_tag = cursor_.recordCursor;
    cursor_.readoutDate = DateOf(startDate) + TimeOf(cursor_.readoutDate);
    cursor_.myCas = startHour;
    loop_.periodFrom = DateOf(startDate) + EncodeTime(startHour, 0, 0, 0);
    SetCell(2, 0, daily ? "Vчас.м3" : "Vсут.м3");
    cleartable();
    loop_.cas1 = ReportPeriodText(view_.PositionShown());
    loop_.str23_30 = daily ? 24 : period.KOLDNE;
    loop_.flag_B = true;
    loop_.lost = false;
    loop_.endOfData = false;
    loop_.carrierLost = false;
    loop_.linkError = nullptr;
    reading_.failed = 0;
    reading_.readings.clear();

    try {
        tmr1();
    } catch (...) {
        loop_.flag_B = false;
        loop_.itimer = 0;
        cursor_.recordCursor = cursor_.temp_tag;
        throw;
    }
    loop_.cas2 = ReportPeriodText(view_.PositionShown());
    cursor_.recordCursor = cursor_.temp_tag;
    if (loop_.carrierLost) line_.StatusText(kCarrierLostText);
}

void ArchiveReadout::tmr1() {
    while (loop_.itimer <= loop_.str23_30) {
        arhivClick1();
        arhivClick2();
        if (loop_.itimer <= loop_.str23_30) {
            if (loop_.flag_S) {
                if (++cursor_.myCas > 23) {
                    cursor_.myCas = 0;
                    cursor_.readoutDate = IncDay(cursor_.readoutDate, 1);
                }
            } else {
                cursor_.readoutDate = IncDay(cursor_.readoutDate, 1);
            }
            ++loop_.itimer;
        }
    }
    loop_.flag_B = false;
    const Integer n = loop_.itimer - 1;
    const Integer row = loop_.itimer + 1;
    const unsigned readings = static_cast<unsigned>(n);
    SetCell(0, row,
            "За " + (loop_.flag_S ? Format("%.2u ч ", readings) : Format("%.2u дн", readings)));
    SetCell(2, row, Format("%*.*f", 8, 3, static_cast<double>(reading_.v3)));
    SetCell(3, row, " ");
    SetCell(4, row, " ");
    SetCell(5, row, FormatHoursMinutes(reading_.cm_3));
    loop_.itimer = 0;
}

ReadoutResult ArchiveReadout::Result() const {
    ReadoutResult r;
    r.table = table_;
    r.lastReading = loop_.str23_30;
    r.daily = loop_.flag_S;
    r.direct = reading_.direct;
    r.daysInMonth = loop_.daysShown;
    r.year = cursor_.myG2;
    r.periodStart = loop_.cas1;
    r.periodEnd = loop_.cas2;
    r.total = reading_.v3;
    r.totalMinutes = reading_.cm_3;
    r.failed = reading_.failed;
    r.readings = reading_.readings;
    r.endOfData = loop_.endOfData;
    r.started = loop_.started;
    r.periodFrom = loop_.periodFrom;
    r.carrierLost = loop_.carrierLost;
    r.notEnded = reading_.notEnded;
    return r;
}

void ArchiveReadout::Show(const ReadoutResult& r) {
    table_.rowCount = r.table.rowCount;
    view_.ShowRowCount(r.table.rowCount);
    for (int row = 0; row < static_cast<int>(r.table.rows.size()); ++row)
        for (int c = 0; c < ReadoutTable::kColumns; ++c) SetCell(c, row, r.table.Cell(c, row));
    loop_.str23_30 = r.lastReading;
    loop_.flag_S = r.daily;
    reading_.direct = r.direct;
    loop_.daysShown = r.daysInMonth;
    cursor_.myG2 = r.year;
    loop_.cas1 = r.periodStart;
    loop_.cas2 = r.periodEnd;
    reading_.v3 = r.total;
    reading_.cm_3 = r.totalMinutes;
    reading_.failed = r.failed;
    reading_.readings = r.readings;
    loop_.endOfData = r.endOfData;
    loop_.newDate = r.started;
    loop_.started = r.started;
    reading_.notEnded = r.notEnded;
    loop_.periodFrom = r.periodFrom;
    loop_.carrierLost = r.carrierLost;
}

std::exception_ptr ArchiveReadout::TakeLinkError() {
    std::exception_ptr e = loop_.linkError;
    loop_.linkError = nullptr;
    return e;
}

// A readout never writes on a port that was closed under it: once the port is found closed (the
// operator's Disconnect) or the serial component fails (an adapter pulled out), the readout's
// remaining requests count as unanswered and the reading in progress becomes the last one.
void ArchiveReadout::EndOfData() {
    // Only when it cuts the readout short: a stop or a lost line may have ended it already.
    if (loop_.str23_30 > loop_.itimer) loop_.endOfData = true;
    loop_.str23_30 = loop_.itimer;
}

void ArchiveReadout::LoseLink() {
    loop_.lost = true;
    // The reading in progress is completed with what it has and ends the readout.
    if (loop_.str23_30 > loop_.itimer) loop_.str23_30 = loop_.itimer;
}

// A dropped modem link: the reading in progress gets no more answers and is the last, and the
// readout says why it ended.
void ArchiveReadout::CheckCarrier() {
    if (loop_.lost || !line_.CarrierLost()) return;
    loop_.carrierLost = true;
    LoseLink();
}

void ArchiveReadout::SelectRecordRequest(Integer d1, Integer d2, Integer d3, Integer d4) {
    if (!loop_.lost && !line_.Connected()) LoseLink();
    CheckCarrier();
    if (!loop_.lost) {
        try {
            const Reply reply = line_.RequestRecord(d1, d2, d3, d4, "0.0");
            reading_.S_BUF = reply.text;
            reading_.answered = reply.Answered();
            reading_.selected = reading_.answered;
            CheckCarrier();
            return;
        } catch (const EComPort&) {
            if (line_.Connected()) loop_.linkError = std::current_exception();
            LoseLink();
        }
    }
    reading_.S_BUF = "0.0";
    reading_.answered = false;
    reading_.selected = false;
}

void ArchiveReadout::RegisterRequest(char letter, const char* failText) {
    if (!loop_.lost && !line_.Connected()) LoseLink();
    CheckCarrier();
    if (!loop_.lost) {
        try {
            const Reply reply = line_.RequestParameter(letter, failText);
            reading_.S_BUF = reply.text;
            reading_.answered = reply.received;
            CheckCarrier();
            return;
        } catch (const EComPort&) {
            // Closed by the operator while the transaction waited: the write on the closed port
            // is expected and not shown. Otherwise the device failed and the operator is told.
            if (line_.Connected()) loop_.linkError = std::current_exception();
            LoseLink();
        }
    }
    reading_.S_BUF = failText;
    reading_.answered = false;
}

}  // namespace dkf
