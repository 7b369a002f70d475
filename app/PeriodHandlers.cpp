// Handlers of the period group: the held start date, the spinners and the start hour.
#include <algorithm>

#include "app/Unit1.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

// The held date into the three fields; a field whose text changes runs its change handler, that
// is the recomputation.
void TForm1::WriteHeldDate() {
    Period& p = readout_.period;
    p.DecodeHeldDate();
    god.SetText(std::to_string(p.myG));
    mes12.SetText(std::to_string(p.myM));
    den31.SetText(std::to_string(p.myD));
}

void TForm1::TakePickerDate() {
    readout_.period.myDate = DateTimePicker1.Date();
    WriteHeldDate();
}

// Year, month and day spinners: one step per release, forward when the press moved the position
// past the held value, otherwise back (a release that moved nothing steps back too).
void TForm1::SpinnerStep(TUpDown& spinner, TEdit& field, PeriodUnit unit) {
    const int p = spinner.Position();
    TakePickerDate();
    const Integer v = StrToInt(field.Text());
    TDateTime& held = readout_.period.myDate;
    held = StepPeriod(held, unit, p > v);
    WriteHeldDate();
    DateTimePicker1.SetDate(held);
    DateTimePicker1Change(this);
}

// The period is fixed while a readout runs (its controls are disabled as well).
void TForm1::DateTimePicker1Change(TObject*) {
    if (readout_.Running()) return;
    WriteHeldDate();
    const Period& p = readout_.period;
    UpDown2.SetPosition(p.myG);
    UpDown3.SetPosition(p.myM);
    UpDown4.SetPosition(p.myD);
    NMEST.SetText(std::to_string(DaysInAMonth(p.myG, p.myM) * 24));
    readout_.SelectPeriod(UpDown5.Position());
    ButtonM.SetEnabled(true);
    ButtonS.SetEnabled(true);
}

void TForm1::cas_poyasChange(TObject* Sender) {
    if (!readout_.Running()) DateTimePicker1Change(Sender);
}

void TForm1::den31Change(TObject* Sender) {
    if (!readout_.Running()) DateTimePicker1Change(Sender);
}

void TForm1::mes12Change(TObject* Sender) {
    if (!readout_.Running()) DateTimePicker1Change(Sender);
}

void TForm1::godChange(TObject* Sender) {
    if (readout_.Running()) return;
    // Only an integer year passes; the runtime's error is shown otherwise.
    StrToInt(god.Text());
    DateTimePicker1Change(Sender);
}

void TForm1::DateTimePicker1CloseUp(TObject* Sender) {
    if (readout_.Running()) return;
    readout_.period.myDate = DateTimePicker1.Date();
    DateTimePicker1Change(Sender);
}

void TForm1::PeriodTyped(TEdit& field, const std::string& text) {
    if (readout_.Running()) return;
    Integer v = 0;
    const bool number = TryStrToInt(Trim(text), v);
    if (&field == &god && !number) {
        god.SetText(text);
        return;
    }
    if (&field == &cas_poyas) {
        if (number && v >= 0 && v <= 23) UpDown5.SetPosition(v);
        // Recomputes through the field's change handler when the hour changed.
        cas_poyas.SetText(std::to_string(UpDown5.Position()));
        return;
    }
    Period& p = readout_.period;
    p.DecodeHeldDate();
    Word y = p.myG, m = p.myM, d = p.myD;
    bool ok = number;
    if (&field == &den31) {
        ok = ok && v >= 1 && v <= DaysInAMonth(y, m);
        if (ok) d = static_cast<Word>(v);
    } else if (&field == &mes12) {
        ok = ok && v >= 1 && v <= 12;
        if (ok) m = static_cast<Word>(v);
    } else if (&field == &god) {
        ok = v >= UpDown2.Min() && v <= UpDown2.Max();
        if (ok) y = static_cast<Word>(v);
    } else {
        return;
    }
    if (ok) {
        p.myDate = EncodeDate(y, m, std::min<Word>(d, DaysInAMonth(y, m)));
        DateTimePicker1.SetDate(p.myDate);
    }
    DateTimePicker1Change(this);
    // The field shows the held value, also when it was typed out of range.
    field.SetText(&field == &den31   ? std::to_string(p.myD)
                  : &field == &mes12 ? std::to_string(p.myM)
                                     : std::to_string(p.myG));
}

void TForm1::UpDown2MouseUp(TObject*, TMouseButton, TShiftState, int, int) {
    if (!readout_.Running()) SpinnerStep(UpDown2, god, PeriodUnit::Year);
}

void TForm1::UpDown3MouseUp(TObject*, TMouseButton, TShiftState, int, int) {
    if (!readout_.Running()) SpinnerStep(UpDown3, mes12, PeriodUnit::Month);
}

void TForm1::UpDown4MouseUp(TObject*, TMouseButton, TShiftState, int, int) {
    if (!readout_.Running()) SpinnerStep(UpDown4, den31, PeriodUnit::Day);
}

void TForm1::UpDown5MouseUp(TObject*, TMouseButton, TShiftState, int, int) {
    if (readout_.Running()) return;
    TakePickerDate();
    int hour = UpDown5.Position();
    const int shift = WrapStartHour(hour);
    UpDown5.SetPosition(hour);
    TDateTime& held = readout_.period.myDate;
    held = IncDay(held, shift);
    WriteHeldDate();
    DateTimePicker1.SetDate(held);
    // Recomputes through the field's change handler, and only when the hour changed.
    cas_poyas.SetText(std::to_string(hour));
}

}  // namespace dkf
