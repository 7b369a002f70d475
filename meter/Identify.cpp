#include "meter/Identify.h"

#include "app/Unit1.h"
#include "meter/Requests.h"
#include "meter/Transaction.h"
#include "platform/EventLoop.h"
#include "platform/SysUtils.h"

namespace dkf {
namespace {

// A whole number, right-aligned in at least five characters.
std::string FormatWhole(const std::string& valueText) {
    return Format("%5.0f", StrToFloat(ValueText(valueText)));
}

}  // namespace

void DKF_Nomer() {
    TForm1& f = *Form1;
    ai = f.UpDown1.Position();
    if (!f.BComPort1->Connected()) return;
    const std::string prefix = "DKF адрес " + Trim(f.e_Nomer.Text());

    e1_text(prefix + " запрос номера");
    RequestParameter(kCodeSerial, "0.0");
    if (!(otvet < kAnsweredBelow)) {
        e1_text(prefix + " не ответил");
        f.nomerdkf.SetText("0000");
        f.diameter.SetText(" ");
        return;
    }
    temp = FormatWhole(S_BUF);
    f.nomerdkf.SetText(temp);
    e1_text(prefix + " ответил");

    RequestParameter(kCodeDiameter, "0.0");
    if (otvet < kAnsweredBelow) {
        temp = FormatWhole(S_BUF);
        f.diameter.SetText(temp);
        e1_text(prefix + " запрос диаметра");
    } else {
        e1_text(prefix + " не ответил");
        f.diameter.SetText(" ");
    }

    e1_text(prefix + " - просмотр данных");
    RequestRecord('0', '0', '0', '0', "10E10");
    f.e_DATA.SetText(otvet < kAnsweredBelow ? "DKF с архивом" : "DKF без архива");
}

void TForm1::e_NomerClick(TObject* Sender) {
    (void)Sender;
    // Not during a readout, and never nested inside another transaction's wait.
    if (ButtonS.Caption() == "Стоп" || ButtonM.Caption() == "Стоп") return;
    if (TransactionRunning()) return;
    DKF_Nomer();
}

void TForm1::UpDown1MouseDown(TObject* Sender, TMouseButton, TShiftState, int, int) {
    (void)Sender;
    e_Nomer.SetText(std::to_string(UpDown1.Position()));
    ProcessMessages();
}

void TForm1::UpDown1MouseUp(TObject* Sender, TMouseButton, TShiftState, int, int) {
    (void)Sender;
    e_Nomer.SetText(std::to_string(UpDown1.Position()));
    ProcessMessages();
}

}  // namespace dkf
