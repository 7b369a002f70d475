#include "ui/GuiSession.h"

#include <system_error>

#include "app/TraceLog.h"
#include "app/Unit1.h"
#include "link/Connect.h"
#include "output/Printing.h"
#include "platform/Clipboard.h"
#include "platform/Printer.h"
#include "platform/SysUtils.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtPrinting.h"
#include "ui/DemoLine.h"
#include "ui/MainWindow.h"

namespace dkf::ui {

GuiSession::GuiSession(const GuiOptions& options,
                       std::function<void(const std::string&)> errorDisplay) {
    // What can fail comes before anything global is set.
    if (!options.traceFile.empty()) trace_ = std::make_unique<TraceLog>(options.traceFile);
    if (options.demo) {
        try {
            demo_ = std::make_unique<DemoLine>();
        } catch (const std::system_error& e) {
            throw Exception(std::string("no pseudo-terminal for the demo meter: ") + e.what());
        }
    }
    loop_ = std::make_unique<QtEventLoop>();
    if (errorDisplay) loop_->SetErrorDisplay(std::move(errorDisplay));
    SetApplication(loop_.get());
    InstallQtPrinting();
    SetReportPdfPath(options.pdfFile);
    SetExtraPorts(demo_ ? std::vector<std::string>{demo_->Port()} : std::vector<std::string>{});

    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    if (trace_) trace_->Attach(*form_->BComPort1);
    loop_->SetTickHandler([f = form_.get()] { f->Timer_errorTimer(f); });
    window_ = std::make_unique<MainWindow>(*form_);
    form_->FormCreate(form_.get());
    // The demo's port heads the list; choose it so that Connect reaches the meter at once.
    if (demo_) form_->cbPort.SetText(demo_->Port());
}

GuiSession::~GuiSession() {
    window_.reset();
    loop_->SetTickHandler({});
    Form1 = nullptr;
    form_.reset();
    SetExtraPorts({});
    SetReportPdfPath("");
    InstallPrinter(nullptr);
    InstallClipboard(nullptr);
    SetApplication(nullptr);
}

}  // namespace dkf::ui
