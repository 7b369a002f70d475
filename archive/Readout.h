#pragma once
// The archive readout of one meter line: the reporting period, the record addressing, the loop
// that reads one month of daily records or one day of hourly records into the table, and the
// result a report is made from. The table is shown through ReadoutView as it fills.
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/Period.h"
#include "archive/RecordSource.h"
#include "meter/MeterLine.h"
#include "platform/Types.h"

namespace dkf {

// The archive table: six text columns, row 0 the headings, rows 1 to 34 the readings and the
// totals. Only rowCount rows are shown; cells beyond keep their text.
struct ReadoutTable {
    static constexpr int kColumns = 6;
    static constexpr int kFullRows = 34;
    std::vector<std::array<std::string, kColumns>> rows;  // every row that holds text
    Integer rowCount = 0;                                 // rows shown (KOLDNE + 3)

    // Cell (col, row); empty outside the rows held.
    const std::string& Cell(int col, int row) const;
    void SetCell(int col, int row, const std::string& text);
};

// The table as it stands and the values of the last readout that a report reads.
struct ReadoutResult {
    ReadoutTable table;
    Integer lastReading = 0;   // N, str23_30: the last reading is in row lastReading + 1
    bool daily = false;        // flag_S: a day of hours instead of a month of days
    bool direct = true;        // the flow the last reading asked for
    Integer daysInMonth = 0;   // KOLDNE of the period
    Word year = 0;             // myG2: year of the last record read
    // cas1, cas2: the period's start and end as the report names them ("hh:59 dd-mm").
    std::string periodStart, periodEnd;
    Single total = 0;          // v3: volume of the period
    Integer totalMinutes = 0;  // cm_3: operating time of the period
    Integer failed = 0;        // volume and time readings that got no usable, confirmed reply
    std::vector<ArchiveReading> readings;  // every reading taken, in the order it was taken
    // The readout reached the end of the meter's data (the hour before it started, by the PC's
    // clock, which the meter's archive follows) before its last reading.
    bool endOfData = false;
    TDateTime started = 0;  // the moment the readout started: its end of data
    TDateTime periodFrom = 0;  // the period's first day and hour (0: not known)
    bool carrierLost = false;  // the dialed link dropped, which ended the readout after the last
    // Records of hours that had not ended when the readout started: shown, not kept.
    Integer notEnded = 0;
};

// The status text of a readout that the dropped modem link ended.
inline constexpr const char* kCarrierLostText = "связь с модемом прервана";

// Where the readout shows what it does.
class ReadoutView {
public:
    virtual ~ReadoutView() = default;
    // The record position field ("hh:dd-mm").
    virtual void ShowPosition(const std::string& text) = 0;
    // What the position field shows now (identification writes there too); the report's period
    // names are taken from it at the start and at the end of a readout.
    virtual std::string PositionShown() = 0;
    virtual void ShowCell(int col, int row, const std::string& text) = 0;
    virtual void ShowRowCount(int rows) = 0;
    // The flow to read, asked at every reading: the operator may switch it during a readout.
    virtual bool DirectFlow() = 0;
};

enum class ReadoutKind { Month, Day };

// A position as the report names a period end: every ":" becomes ":59 ".
std::string ReportPeriodText(const std::string& position);

class ArchiveReadout {
public:
    ArchiveReadout(MeterLine& line, ReadoutView& view);
    // A readout of records from elsewhere (kept ones); the source outlives the readout.
    ArchiveReadout(RecordSource& source, ReadoutView& view);

    // The held period; the window's period handlers keep it.
    Period period;

    // The headings of the empty table.
    void SetHeadings();
    // Recomputes from the held date (decoded into myG/myM/myD) and the start hour: the month's
    // length, the start record and its position, and the table back to its empty state with
    // the position in row 1.
    void SelectPeriod(Integer hour);

    bool Running() const { return loop_.flag_B; }
    // Reads the period from startDate at startHour: one reading per record up to the last, then
    // the totals row. The caller has checked that the port is open and the line is free.
    void Run(ReadoutKind kind, TDateTime startDate, Word startHour);
    // The operator's Stop: the reading in progress completes and is the last.
    void Stop(ReadoutKind kind);
    // The operator's Disconnect: no reading after the one in progress.
    void LinkClosed() { loop_.str23_30 = loop_.itimer; }
    // The serial component's error that ended a readout's link, if it was not the operator's own
    // Disconnect; shown once the readout has ended.
    std::exception_ptr TakeLinkError();

    // The table and the values a report reads.
    ReadoutResult Result() const;
    // Puts a kept result on display as if it had just been read.
    void Show(const ReadoutResult& result);

private:
    // Addressing.
    void arhivClick1();
    void arhivClick1d();
    void arhivClick2();
    // The reading in progress reaches the end of the meter's data and is the last.
    void EndOfData();
    void ShowRecord(Integer record, Integer& n, Integer& d1, Integer& d2, Integer& d3,
                    Integer& d4);
    // Readings.
    void B_V1Click();
    void B_TnClick();
    std::string VolumeRequest();
    std::string TimeRequest();
    // The reply confirmed by two equal answers in a row; empty when the reading failed.
    std::optional<std::string> Confirmed(std::string& kept,
                                         std::string (ArchiveReadout::*request)());
    // The loop.
    void tmr1();
    void cleartable();
    void SetCell(int col, int row, const std::string& text);
    // Requests on a port that may have been lost under the readout.
    void LoseLink();
    // Before and after each request: a dropped modem link ends the readout as a lost port does.
    void CheckCarrier();
    void SelectRecordRequest(Integer d1, Integer d2, Integer d3, Integer d4);
    void RegisterRequest(char letter, const char* failText);

    // A taken reading of the record in progress, kept for the result.
    void KeepReading(bool volume, const std::string& reply);

    std::unique_ptr<RecordSource> ownSource_;  // the line's, when built on a line
    RecordSource& line_;
    ReadoutView& view_;
    ReadoutTable table_;

    // Record addressing: where in the meter's archive the readout is.
    struct Cursor {
        Integer a = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0;       // record and digit codes
        Integer ad = 0, ad1 = 0, ad2 = 0, ad3 = 0, ad4 = 0;  // the same of the step-back cursor
        Integer recordCursor = 0;    // record of the period start, or of the reading in progress
        Integer temp_tag = 0;        // the period start's record, kept over a readout
        TDateTime readoutDate = 0;   // the reading's day (the time of day is 0:59)
        TDateTime stepBackDate = 0;  // the step-back cursor over earlier hours
        Word myCas = 0;              // the reading's hour
        Word myG2 = 0;               // the year of the last record read
        Word readingYear = 0;        // the year asked of the record in progress
    } cursor_;

    // The readings: the last request's reply, the last volume and time replies (two equal ones
    // confirm a reading), the values and the intervals since the last accepted reading, and what
    // the readout has taken.
    struct Reading {
        std::string S_BUF;       // value text of the readout's last request
        bool answered = false;   // the last request got a usable reply
        bool selected = false;   // the meter confirmed the selection of the record in progress
        std::string keptVolume = "0", keptTime = "0";
        bool direct = true;
        Single v1 = 0, v1_pred = 0, v3 = 0;
        Integer c1 = 0, m1 = 0, c1_pred = 0, m1_pred = 0;
        Integer cm_1 = 0, cm_pred = 0, cm_3 = 0;
        Integer failed = 0;        // readings of this readout that failed
        Integer notEnded = 0;      // records of hours not ended when it started that were read
        Integer lastNotEnded = 0;
        std::vector<ArchiveReading> readings;
    } reading_;

    // The loop: whether and how far it runs, and how it ended.
    struct LoopState {
        bool flag_B = false;    // a readout runs
        bool flag_S = false;    // a day of hours (else a month of days)
        Integer itimer = 0;     // index of the reading in progress
        Integer str23_30 = 0;   // index of the last reading
        std::string cas1, cas2;  // the period's start and end as the report names them
        TDateTime newDate = 0;     // the moment the readout started (or was stopped)
        TDateTime started = 0;     // when Run started: the readings are dated by it
        TDateTime periodFrom = 0;  // the period's first day and hour
        Integer daysShown = 0;     // the month length the table is laid out for
        bool lost = false;         // the port was lost under the readout
        bool endOfData = false;    // the end-of-data check made a reading the last
        bool carrierLost = false;  // the dialed link dropped under the readout
        std::exception_ptr linkError;
    } loop_;
};

}  // namespace dkf
