#pragma once
// The main window on a headless pump with a recording printer and an in-process clipboard, and
// a way to put a readout's table and values into it.
#include <gtest/gtest.h>

#include <memory>

#include "app/Unit1.h"
#include "output/Printing.h"
#include "output/ReportDocument.h"
#include "platform/Clipboard.h"
#include "platform/EventLoop.h"
#include "platform/RecordingPrinter.h"
#include "app/HeadlessForm.h"

namespace dkftest {

class OutputForm : public ::testing::Test {
protected:
    OutputForm() {
        dkf::InstallPrinter(printer_);
        dkf::InstallClipboard(clipboard_);
        dkf::SetReportPdfPath("");
        dkf::BindDefaultPrinter();  // as start-up does
    }
    ~OutputForm() override {
        dkf::SetReportPdfPath("");
        dkf::InstallClipboard(nullptr);
        dkf::InstallPrinter(nullptr);
    }

    // The window and the program state as a readout leaves them.
    void Show(const dkf::ReportInputs& in) {
        auto& f = form();
        f.StringGrid1.SetRowCount(in.grid.rowCount);
        for (int r = 0; r < static_cast<int>(in.grid.rows.size()); ++r)
            for (int c = 0; c < 6; ++c) f.StringGrid1.SetCells(c, r, in.grid.Cell(c, r));
        f.nomerdkf.SetText(in.serial);
        dkf::flag_S = in.daily;
        dkf::str23_30 = in.lastRecord;
        dkf::KOLDNE = in.daysInMonth;
        dkf::myG2 = in.year;
        dkf::cas1 = in.periodStart;
        dkf::cas2 = in.periodEnd;
        (in.direct ? f.RadioButton1 : f.RadioButton2).SetChecked(true);
    }

    // A click on "Отчет" as the window runs it: an error is shown, not thrown.
    void ClickReport() {
        dkf::RunHandler([this] { form().Button2Click(&form()); });
    }

    dkf::TForm1& form() { return app_.form(); }
    dkf::HeadlessEventLoop& loop() { return app_.loop(); }
    dkf::TRecordingPrinter& printer() { return *printer_; }
    dkf::TClipboard& clipboard() { return *clipboard_; }

private:
    dkf::HeadlessForm app_;
    std::shared_ptr<dkf::TRecordingPrinter> printer_ = std::make_shared<dkf::TRecordingPrinter>(
        std::vector<std::string>{"Kyocera", "HP LaserJet"}, 1, 600, 600);
    std::shared_ptr<dkf::TClipboard> clipboard_ = std::make_shared<dkf::TMemoryClipboard>();
};

}  // namespace dkftest
