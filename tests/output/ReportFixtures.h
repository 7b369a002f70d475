#pragma once
// Readout results as a readout leaves them (labels, volume precision, operating-time texts, totals
// row and the reset rows beyond), and the report's inputs made from them, for the report tests.
#include <string>

#include "archive/Readout.h"
#include "output/ReportDocument.h"
#include "platform/SysUtils.h"

namespace dkf::test {

struct ReadoutCase {
    bool daily = false;
    Integer days = 31;        // KOLDNE of the chosen month
    Integer month = 3;        // month of the start (monthly labels)
    Integer startHour = 0;    // hour of the start (daily labels count from 1 anyway)
    Integer lastRecord = 31;  // N
    Word year = 2017;
    std::string serial = " 4711";
    bool direct = true;
};

// Volume of reading i and its operating-time counter in minutes: the minutes wrap so that some
// intervals need a borrow.
inline double VolumeAt(int i) {
    return 12340.5 + 37.25 * i + (i % 3) * 0.125;
}
inline int CounterAt(int i) {
    return 1200 * 60 + 50 + i * 1410 + (i % 2) * 15;
}

inline std::string VolumeText(double v, double pred) {
    int n = 0;
    for (double d = pred; d > 10; d /= 10) ++n;
    return Format("%*.*f", 8, 7 - n, v);
}

inline std::string IntervalText(int minutes) {
    return std::to_string(minutes / 60) + "." + Format("%.2u", static_cast<unsigned>(minutes % 60));
}

inline ReadoutResult MakeResult(const ReadoutCase& s) {
    ReadoutResult result;
    result.periodFrom = EncodeDate(s.year, static_cast<Word>(s.month), 1) +
                        EncodeTime(static_cast<Word>(s.startHour), 0, 0, 0);
    ReadoutTable& g = result.table;
    g.rowCount = s.days + 3;
    const char* headings[6] = {"Дата", "V м3",   s.daily ? "Vчас.м3" : "Vсут.м3",
                               "Tн,ч", "Tн,мин", "Tн,ч.мин"};
    for (int c = 0; c < 6; ++c) g.SetCell(c, 0, headings[c]);
    for (int r = 1; r <= 34; ++r) {
        g.SetCell(0, r, "");
        for (int c : {1, 2, 3, 5}) g.SetCell(c, r, "0");
        g.SetCell(4, r, "00");
    }
    double v3 = 0;
    int cm3 = 0;
    double pred = VolumeAt(0);
    for (int i = 0; i <= s.lastRecord; ++i) {
        const int r = i + 1;
        const double v = VolumeAt(i);
        g.SetCell(1, r, VolumeText(v, pred));
        g.SetCell(2, r, VolumeText(v - pred, pred));
        v3 += v - pred;
        pred = v;
        const int cm = CounterAt(i);
        g.SetCell(3, r, Format("%.5d", cm / 60));
        g.SetCell(4, r, Format("%.2d", cm % 60));
        if (i > 0) {
            const int d = cm - CounterAt(i - 1);
            cm3 += d;
            g.SetCell(5, r, IntervalText(d));
        }
        // Row labels name the interval starting at the reading.
        g.SetCell(0, r + 1,
                  s.daily ? Format("%8d", i + 1)
                          : Format("   %.2d-%.2d", 1 + i % s.days, s.month + i / s.days));
    }
    const int total = s.lastRecord + 2;
    g.SetCell(0, total,
              Format(s.daily ? "За %.2u ч " : "За %.2u дн", static_cast<unsigned>(s.lastRecord)));
    g.SetCell(1, total, "0");
    g.SetCell(2, total, Format("%*.*f", 8, 3, v3));
    g.SetCell(3, total, " ");
    g.SetCell(4, total, " ");
    g.SetCell(5, total, IntervalText(cm3));

    result.lastReading = s.lastRecord;
    result.daily = s.daily;
    result.direct = s.direct;
    result.daysInMonth = s.days;
    result.year = s.year;
    result.periodStart = Format("%.2d:59 01-%.2d", s.startHour, s.month);
    result.periodEnd = s.daily ? Format("%.2d:59 02-%.2d", s.startHour, s.month)
                               : Format("%.2d:59 %.2d-%.2d", s.startHour, 1 + s.lastRecord % s.days,
                                        s.month + s.lastRecord / s.days);
    result.total = static_cast<Single>(v3);
    result.totalMinutes = cm3;
    return result;
}

// The report's inputs as the window takes them: the result, the serial shown, the flow chosen.
inline ReportInputs MakeReadout(const ReadoutCase& s) {
    return ReportInputsFrom(MakeResult(s), s.serial, s.direct);
}

}  // namespace dkf::test
