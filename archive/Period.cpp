#include "archive/Period.h"

#include <string>

#include "app/Unit1.h"
#include "archive/Addressing.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

TDateTime StepPeriod(TDateTime date, PeriodUnit unit, bool forward) {
    const int sign = forward ? 1 : -1;
    switch (unit) {
        case PeriodUnit::Year:
            return IncMonth(date, 12 * sign);
        case PeriodUnit::Month:
            return IncMonth(date, sign);
        case PeriodUnit::Day:
            break;
    }
    return IncDay(date, sign);
}

int WrapStartHour(int& hour) {
    if (hour > 23) {
        hour = 0;
        return 1;
    }
    if (hour < 0) {
        hour = 23;
        return -1;
    }
    return 0;
}

namespace {

// The period is fixed while a readout runs (its controls are disabled as well).
bool Locked() {
    return flag_B;
}

// The held date into myG/myM/myD and the three fields; a field whose text changes runs its
// change handler, that is the recomputation.
void WriteHeldDate() {
    TForm1& f = *Form1;
    DecodeDate(myDate, myG, myM, myD);
    f.god.SetText(std::to_string(myG));
    f.mes12.SetText(std::to_string(myM));
    f.den31.SetText(std::to_string(myD));
}

void TakePickerDate() {
    myDate = Form1->DateTimePicker1.Date();
    WriteHeldDate();
}

// Year, month and day spinners: one step per release, forward when the press moved the position
// past the held value, otherwise back (a release that moved nothing steps back too).
void SpinnerStep(TUpDown& spinner, TEdit& field, PeriodUnit unit) {
    TForm1& f = *Form1;
    const int p = spinner.Position();
    TakePickerDate();
    const Integer v = StrToInt(field.Text());
    myDate = StepPeriod(myDate, unit, p > v);
    WriteHeldDate();
    f.DateTimePicker1.SetDate(myDate);
    f.DateTimePicker1Change(&f);
}

}  // namespace

void TForm1::DateTimePicker1Change(TObject*) {
    if (Locked()) return;
    DecimalSeparator = '.';
    WriteHeldDate();
    UpDown2.SetPosition(myG);
    UpDown3.SetPosition(myM);
    UpDown4.SetPosition(myD);
    CAS = UpDown5.Position();
    DEN = (myD - 1) * 24;
    MES = (myM - 1) * 744;
    KOLDNE = DaysInAMonth(myG, myM);
    NMEST.SetText(std::to_string(KOLDNE * 24));
    // Heading, start row, one row per day, totals.
    StringGrid1.SetRowCount(KOLDNE + 3);
    Arhiv.SetTag(DEN + MES + CAS);
    arhivClick1();
    arhivClick2();
    ButtonM.SetEnabled(true);
    ButtonS.SetEnabled(true);
}

void TForm1::cas_poyasChange(TObject* Sender) {
    if (!Locked()) DateTimePicker1Change(Sender);
}

void TForm1::den31Change(TObject* Sender) {
    if (!Locked()) DateTimePicker1Change(Sender);
}

void TForm1::mes12Change(TObject* Sender) {
    if (!Locked()) DateTimePicker1Change(Sender);
}

void TForm1::godChange(TObject* Sender) {
    if (Locked()) return;
    // Only an integer year passes; the runtime's error is shown otherwise.
    StrToInt(god.Text());
    DateTimePicker1Change(Sender);
}

void TForm1::DateTimePicker1CloseUp(TObject* Sender) {
    if (Locked()) return;
    myDate = DateTimePicker1.Date();
    DateTimePicker1Change(Sender);
}

void TForm1::UpDown2MouseUp(TObject*, TMouseButton, TShiftState, int, int) {
    if (!Locked()) SpinnerStep(UpDown2, god, PeriodUnit::Year);
}

void TForm1::UpDown3MouseUp(TObject*, TMouseButton, TShiftState, int, int) {
    if (!Locked()) SpinnerStep(UpDown3, mes12, PeriodUnit::Month);
}

void TForm1::UpDown4MouseUp(TObject*, TMouseButton, TShiftState, int, int) {
    if (!Locked()) SpinnerStep(UpDown4, den31, PeriodUnit::Day);
}

void TForm1::UpDown5MouseUp(TObject*, TMouseButton, TShiftState, int, int) {
    if (Locked()) return;
    TakePickerDate();
    int hour = UpDown5.Position();
    const int shift = WrapStartHour(hour);
    UpDown5.SetPosition(hour);
    myDate = IncDay(myDate, shift);
    WriteHeldDate();
    DateTimePicker1.SetDate(myDate);
    // Recomputes through the field's change handler, and only when the hour changed.
    cas_poyas.SetText(std::to_string(hour));
}

}  // namespace dkf
