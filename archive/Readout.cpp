#include "archive/Readout.h"

#include "app/Unit1.h"
#include "archive/Addressing.h"
#include "archive/Readings.h"
#include "archive/ReadoutLink.h"
#include "meter/Transaction.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {

constexpr const char* kStop = "Стоп";

struct Kind {
    bool daily;
    const char* caption;
    const char* heading;
};
constexpr Kind kMonthly{false, "За месяц", "Vсут.м3"};
constexpr Kind kDaily{true, "За сутки", "Vчас.м3"};

void Readout(TButton& own, const Kind& kind) {
    TForm1& f = *Form1;
    if (!f.BComPort1->Connected()) return;
    // One readout at a time, and none nested in another operation's transaction.
    if (flag_B ? own.Caption() != kStop : TransactionRunning()) return;
    newDate = Now();
    flag_S = kind.daily;
    if (own.Caption() == kStop) {
        // The reading in progress still completes.
        str23_30 = itimer;
        return;
    }

    DecimalSeparator = '.';
    temp_tag = f.Arhiv.Tag();
    f.DateTimePicker2.SetDate(f.DateTimePicker1.Date());
    myCas = static_cast<Word>(f.UpDown5.Position());
    f.StringGrid1.SetCells(2, 0, kind.heading);
    cleartable();
    cas1 = ReportPeriodText(f.e_DATA.Text());
    own.SetCaption(kStop);
    f.Button1.SetEnabled(false);
    f.Button2.SetEnabled(false);
    LockPeriodControls(true);
    str23_30 = kind.daily ? 24 : KOLDNE;
    flag_B = true;
    ResetReadoutLink();

    auto finish = [&] {
        own.SetCaption(kind.caption);
        f.Button1.SetEnabled(true);
        f.Button2.SetEnabled(true);
        f.Arhiv.SetTag(temp_tag);
        LockPeriodControls(false);
    };
    try {
        tmr1();
    } catch (...) {
        flag_B = false;
        itimer = 0;
        finish();
        throw;
    }
    cas2 = ReportPeriodText(f.e_DATA.Text());
    finish();
    if (std::exception_ptr e = TakeReadoutLinkError()) std::rethrow_exception(e);
}

}  // namespace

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

void LockPeriodControls(bool locked) {
    TForm1& f = *Form1;
    for (TControl* c :
         std::initializer_list<TControl*>{&f.cas_poyas, &f.UpDown5, &f.den31, &f.UpDown4, &f.mes12,
                                          &f.UpDown3, &f.god, &f.UpDown2, &f.DateTimePicker1}) {
        c->SetEnabled(!locked);
    }
    if (f.ButtonM.Caption() != kStop) f.ButtonM.SetEnabled(!locked);
    if (f.ButtonS.Caption() != kStop) f.ButtonS.SetEnabled(!locked);
}

void cleartable() {
    TStringGrid& g = Form1->StringGrid1;
    for (int row = 1; row <= 34; ++row) {
        g.SetCells(0, row, "");
        g.SetCells(1, row, "0");
        g.SetCells(2, row, "0");
        g.SetCells(3, row, "0");
        g.SetCells(4, row, "00");
        g.SetCells(5, row, "0");
    }
}

void tmr1() {
    TForm1& f = *Form1;
    while (itimer <= str23_30) {
        arhivClick1();
        arhivClick2();
        if (itimer <= str23_30) {
            if (flag_S) {
                if (++myCas > 23) {
                    myCas = 0;
                    f.DateTimePicker2.SetDateTime(IncDay(f.DateTimePicker2.DateTime(), 1));
                }
            } else {
                f.DateTimePicker2.SetDateTime(IncDay(f.DateTimePicker2.DateTime(), 1));
            }
            ++itimer;
        }
    }
    flag_B = false;
    const Integer n = itimer - 1;
    TStringGrid& g = f.StringGrid1;
    const Integer row = itimer + 1;
    const unsigned readings = static_cast<unsigned>(n);
    g.SetCells(0, row,
               "За " + (flag_S ? Format("%.2u ч ", readings) : Format("%.2u дн", readings)));
    g.SetCells(2, row, Format("%*.*f", 8, 3, static_cast<double>(v3)));
    g.SetCells(3, row, " ");
    g.SetCells(4, row, " ");
    g.SetCells(5, row, FormatHoursMinutes(cm_3));
    itimer = 0;
}

void TForm1::ButtonMClick(TObject*) {
    Readout(ButtonM, kMonthly);
}
void TForm1::ButtonSClick(TObject*) {
    Readout(ButtonS, kDaily);
}
}  // namespace dkf
