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
    readoutDate = EncodeTime(0, 59, 0, 0);
}

ArchiveReadout::ArchiveReadout(RecordSource& source, ReadoutView& view)
    : line_(source), view_(view) {
    readoutDate = EncodeTime(0, 59, 0, 0);
}

void ArchiveReadout::KeepReading(bool volume, const std::string& reply) {
    // Without the meter's word that it moved to the record, the reply may be another record's.
    if (!selected_) return;
    // The ring holds each record's most recent hour that has ended, whatever year was asked; an
    // hour asked that had not ended when the readout started holds an older year's value, or
    // nothing, and is not kept.
    const auto [month, day, hour] = DecodeRecord(recordCursor);
    if (!HourEnded(readingYear_, static_cast<Word>(month), static_cast<Word>(day),
                   static_cast<Word>(hour), started_)) {
        // Counted once per record, whichever of its values came.
        if (notEnded_ == 0 || lastNotEnded_ != recordCursor) ++notEnded_;
        lastNotEnded_ = recordCursor;
        return;
    }
    readings_.push_back({RecordYear(recordCursor, started_), recordCursor, direct_, volume, reply});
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
    daysShown_ = p.KOLDNE;
    // Heading, start row, one row per day, totals.
    table_.rowCount = p.KOLDNE + 3;
    view_.ShowRowCount(table_.rowCount);
    recordCursor = p.DEN + p.MES + p.CAS;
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
    newDate = line_.Now();
    flag_S = kind == ReadoutKind::Day;
    str23_30 = itimer;
}

void ArchiveReadout::Run(ReadoutKind kind, TDateTime startDate, Word startHour) {
    const bool daily = kind == ReadoutKind::Day;
    newDate = line_.Now();
    started_ = newDate;
    notEnded_ = 0;
    flag_S = daily;
    temp_tag = recordCursor;
    readoutDate = DateOf(startDate) + TimeOf(readoutDate);
    myCas = startHour;
    periodFrom_ = DateOf(startDate) + EncodeTime(startHour, 0, 0, 0);
    SetCell(2, 0, daily ? "Vчас.м3" : "Vсут.м3");
    cleartable();
    cas1 = ReportPeriodText(view_.PositionShown());
    str23_30 = daily ? 24 : period.KOLDNE;
    flag_B = true;
    lost_ = false;
    endOfData_ = false;
    carrierLost_ = false;
    linkError_ = nullptr;
    failed_ = 0;
    readings_.clear();

    try {
        tmr1();
    } catch (...) {
        flag_B = false;
        itimer = 0;
        recordCursor = temp_tag;
        throw;
    }
    cas2 = ReportPeriodText(view_.PositionShown());
    recordCursor = temp_tag;
    if (carrierLost_) line_.StatusText(kCarrierLostText);
}

void ArchiveReadout::tmr1() {
    while (itimer <= str23_30) {
        arhivClick1();
        arhivClick2();
        if (itimer <= str23_30) {
            if (flag_S) {
                if (++myCas > 23) {
                    myCas = 0;
                    readoutDate = IncDay(readoutDate, 1);
                }
            } else {
                readoutDate = IncDay(readoutDate, 1);
            }
            ++itimer;
        }
    }
    flag_B = false;
    const Integer n = itimer - 1;
    const Integer row = itimer + 1;
    const unsigned readings = static_cast<unsigned>(n);
    SetCell(0, row, "За " + (flag_S ? Format("%.2u ч ", readings) : Format("%.2u дн", readings)));
    SetCell(2, row, Format("%*.*f", 8, 3, static_cast<double>(v3)));
    SetCell(3, row, " ");
    SetCell(4, row, " ");
    SetCell(5, row, FormatHoursMinutes(cm_3));
    itimer = 0;
}

ReadoutResult ArchiveReadout::Result() const {
    ReadoutResult r;
    r.table = table_;
    r.N = str23_30;
    r.daily = flag_S;
    r.direct = direct_;
    r.daysInMonth = daysShown_;
    r.year = myG2;
    r.cas1 = cas1;
    r.cas2 = cas2;
    r.total = v3;
    r.totalMinutes = cm_3;
    r.failed = failed_;
    r.readings = readings_;
    r.endOfData = endOfData_;
    r.started = started_;
    r.periodFrom = periodFrom_;
    r.carrierLost = carrierLost_;
    r.notEnded = notEnded_;
    return r;
}

void ArchiveReadout::Show(const ReadoutResult& r) {
    table_.rowCount = r.table.rowCount;
    view_.ShowRowCount(r.table.rowCount);
    for (int row = 0; row < static_cast<int>(r.table.rows.size()); ++row)
        for (int c = 0; c < ReadoutTable::kColumns; ++c) SetCell(c, row, r.table.Cell(c, row));
    str23_30 = r.N;
    flag_S = r.daily;
    direct_ = r.direct;
    daysShown_ = r.daysInMonth;
    myG2 = r.year;
    cas1 = r.cas1;
    cas2 = r.cas2;
    v3 = r.total;
    cm_3 = r.totalMinutes;
    failed_ = r.failed;
    readings_ = r.readings;
    endOfData_ = r.endOfData;
    newDate = r.started;
    started_ = r.started;
    notEnded_ = r.notEnded;
    periodFrom_ = r.periodFrom;
    carrierLost_ = r.carrierLost;
}

std::exception_ptr ArchiveReadout::TakeLinkError() {
    std::exception_ptr e = linkError_;
    linkError_ = nullptr;
    return e;
}

// A readout never writes on a port that was closed under it: once the port is found closed (the
// operator's Disconnect) or the serial component fails (an adapter pulled out), the readout's
// remaining requests count as unanswered and the reading in progress becomes the last one.
void ArchiveReadout::EndOfData() {
    // Only when it cuts the readout short: a stop or a lost line may have ended it already.
    if (str23_30 > itimer) endOfData_ = true;
    str23_30 = itimer;
}

void ArchiveReadout::LoseLink() {
    lost_ = true;
    // The reading in progress is completed with what it has and ends the readout.
    if (str23_30 > itimer) str23_30 = itimer;
}

// A dropped modem link: the reading in progress gets no more answers and is the last, and the
// readout says why it ended.
void ArchiveReadout::CheckCarrier() {
    if (lost_ || !line_.CarrierLost()) return;
    carrierLost_ = true;
    LoseLink();
}

void ArchiveReadout::SelectRecordRequest(Integer d1, Integer d2, Integer d3, Integer d4) {
    if (!lost_ && !line_.Connected()) LoseLink();
    CheckCarrier();
    if (!lost_) {
        try {
            const Reply reply = line_.RequestRecord(d1, d2, d3, d4, "0.0");
            S_BUF = reply.text;
            answered_ = reply.Answered();
            selected_ = answered_;
            CheckCarrier();
            return;
        } catch (const EComPort&) {
            if (line_.Connected()) linkError_ = std::current_exception();
            LoseLink();
        }
    }
    S_BUF = "0.0";
    answered_ = false;
    selected_ = false;
}

void ArchiveReadout::RegisterRequest(char letter, const char* failText) {
    if (!lost_ && !line_.Connected()) LoseLink();
    CheckCarrier();
    if (!lost_) {
        try {
            const Reply reply = line_.RequestParameter(letter, failText);
            S_BUF = reply.text;
            answered_ = reply.received;
            CheckCarrier();
            return;
        } catch (const EComPort&) {
            // Closed by the operator while the transaction waited: the write on the closed port
            // is expected and not shown. Otherwise the device failed and the operator is told.
            if (line_.Connected()) linkError_ = std::current_exception();
            LoseLink();
        }
    }
    S_BUF = failText;
    answered_ = false;
}

}  // namespace dkf
