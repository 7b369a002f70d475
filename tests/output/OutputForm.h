#pragma once
// The main window on a headless pump with a printer object of the test's choice (a recording one
// by default) and an in-process clipboard, and a way to put a readout's result on display with an
// identified meter, as a readout and an identification leave the window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ReportFixtures.h"
#include "app/HeadlessForm.h"
#include "app/Unit1.h"
#include "output/Printing.h"
#include "output/ReportDocument.h"
#include "platform/Clipboard.h"
#include "platform/EventLoop.h"
#include "platform/RecordingPrinter.h"

namespace dkftest {

class OutputForm : public ::testing::Test {
protected:
    // printer: the session's printer object; nullptr gives the recording one, which has
    // "Kyocera" and "HP LaserJet" (the default) at 600 dpi.
    explicit OutputForm(std::shared_ptr<dkf::TPrinter> printer = nullptr)
        : printer_(printer ? std::move(printer) : recording_),
          app_(dkf::HeadlessParts{nullptr, printer_, clipboard_, nullptr}) {
        dkf::BindDefaultPrinter(*printer_);  // as start-up does
    }

    // The window as a readout of `result` and an identification of the meter `serial` leave it,
    // with the flow `direct` chosen.
    void Show(const dkf::ReadoutResult& result, const std::string& serial, bool direct) {
        form().Readout().Show(result);
        dkf::Identification id;
        id.answered = true;
        id.serial = serial;
        id.diameter = "   50";
        id.archive = true;
        form().ShowIdentification(id);
        (direct ? form().RadioButton1 : form().RadioButton2).SetChecked(true);
    }
    void Show(const dkf::test::ReadoutCase& s) {
        Show(dkf::test::MakeResult(s), s.serial, s.direct);
    }

    // A click on "Отчет" as the window runs it: an error is shown, not thrown.
    void ClickReport() {
        dkf::RunHandler(loop(), [this] { form().Button2.Click(); });
    }
    // The first error shown, for a failure message.
    std::string FirstError() {
        return loop().ShownErrors().empty() ? std::string() : loop().ShownErrors().front();
    }

    dkf::TForm1& form() { return app_.form(); }
    dkf::HeadlessEventLoop& loop() { return app_.loop(); }
    // The recording printer; only meaningful when no other printer object was given.
    dkf::TRecordingPrinter& printer() { return *recording_; }
    // The session's printer object, whichever it is.
    dkf::TPrinter& printerObject() { return *printer_; }
    dkf::TClipboard& clipboard() { return *clipboard_; }

private:
    std::shared_ptr<dkf::TRecordingPrinter> recording_ = std::make_shared<dkf::TRecordingPrinter>(
        std::vector<std::string>{"Kyocera", "HP LaserJet"}, 1, 600, 600);
    std::shared_ptr<dkf::TClipboard> clipboard_ = std::make_shared<dkf::TMemoryClipboard>();
    std::shared_ptr<dkf::TPrinter> printer_;
    dkf::HeadlessForm app_;  // last: the session goes before its printer and clipboard
};

}  // namespace dkftest
