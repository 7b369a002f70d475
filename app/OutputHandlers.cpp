// Handlers of the current-data view, the report and the printer choice.
#include "app/Unit1.h"
#include "history/HistoryStore.h"
#include "meter/CurrentData.h"
#include "output/Report.h"

namespace dkf {

namespace {

// Enables the view's buttons again however the view ends; an error still goes on to be shown.
class ButtonsEnabledAgain {
public:
    explicit ButtonsEnabledAgain(std::initializer_list<TButton*> buttons) : buttons_(buttons) {
        Set(false);
    }
    ~ButtonsEnabledAgain() { Set(true); }
    ButtonsEnabledAgain(const ButtonsEnabledAgain&) = delete;
    ButtonsEnabledAgain& operator=(const ButtonsEnabledAgain&) = delete;

private:
    void Set(bool enabled) {
        for (TButton* b : buttons_) b->SetEnabled(enabled);
    }
    std::vector<TButton*> buttons_;
};

}  // namespace

void TForm1::Button1Click(TObject*) {
    if (!line_.Connected()) return;
    // Not nested inside another operation's wait on the line (an identification, a dial).
    if (line_.TransactionRunning()) return;
    const TDateTime started = host_.Now();
    std::vector<CurrentValue> values;
    {
        ButtonsEnabledAgain buttons({&ButtonM, &ButtonS, &Button1, &Button2});
        values = ViewCurrentData(line_, [this](const CurrentValue& v) { Disp.SetText(v.text); });
    }
    Disp.SetText("");
    const std::string serial = Trim(nomerdkf.Text());
    std::vector<std::pair<Integer, std::string>> answered;
    for (const CurrentValue& v : values)
        if (v.answered) answered.emplace_back(v.step, v.text);
    if (identified_ && !answered.empty()) {
        ToHistory([&](HistoryStore& store,
                      const ReadContext& how) { store.SaveCurrent(how, serial, answered); },
                  started);
    }
}

void TForm1::DispClick(TObject*) {
    Disp.SetText("");
}

void TForm1::Button2Click(TObject*) {
    if (!identified_) return;
    // Told on the status line, with the way out, instead of the printer object's error.
    if (NoPrinterChosen(host_.printer, reportPdf_)) {
        line_.e1_text(kNoPrinterChosen);
        return;
    }
    const ReportInputs in =
        ReportInputsFrom(readout_.Result(), nomerdkf.Text(), RadioButton1.Checked());
    const ReportOutput out = PrepareReport(host_.printer, host_.clipboard, in, reportPdf_);
    Edit2.SetText(std::to_string(out.pixels.PIXELSX));
    Edit3.SetText(std::to_string(out.pixels.PIXELSY));
    PrintReport(host_.printer, out, in, Button2.Font());
    if (!out.pdf.empty()) line_.e1_text("Отчет записан в файл " + out.pdf);
}

void TForm1::printerallEnter(TObject*) {
    // Filled afresh on every entry, so names are never repeated.
    printerall.ClearItems();
    for (const std::string& name : host_.printer.Printers()) printerall.AddItem(name);
}

void TForm1::printerallSelect(TObject*) {
    SetDefaultPrinter2(host_.printer, printerall.Text());
    Loop().ProcessMessages();
}

}  // namespace dkf
