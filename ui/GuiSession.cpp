#include "ui/GuiSession.h"

#include <filesystem>
#include <system_error>

#include "app/DefaultPeriods.h"
#include "app/Unit1.h"
#include "cli/TraceLog.h"
#include "history/HistoryStore.h"
#include "platform/SysUtils.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtPrinting.h"
#include "ui/DemoLine.h"
#include "ui/HistoryActions.h"
#include "ui/MainWindow.h"
#include "ui/Settings.h"

namespace dkf::ui {

namespace {

// The demo's simulated meter keeps its readings apart from the real meters'.
std::string HistoryPathFor(const GuiOptions& options) {
    if (!options.dbFile.empty()) return options.dbFile;
    const std::filesystem::path path = HistoryStore::DefaultPath();
    return options.demo ? (path.parent_path() / "demo-history.sqlite").string() : path.string();
}

}  // namespace

GuiSession::GuiSession(const GuiOptions& options,
                       std::function<void(const std::string&)> errorDisplay,
                       std::function<TDateTime()> now) {
    // What can fail comes first.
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
    printer_ = MakeQtPrinter();
    clipboard_ = MakeQtClipboard();
    host_ = std::make_unique<Host>(Host{*loop_, CommDevice(), *printer_, *clipboard_});
    if (now) host_->now = std::move(now);

    form_ = std::make_unique<TForm1>(*host_);
    form_->SetReportPdfPath(options.pdfFile);
    if (!options.noHistory) form_->SetHistoryPath(HistoryPathFor(options));
    settingsFile_ = options.settingsFile;
    demo_mode_ = options.demo;
    fastForced_ = options.fast;
    const RememberedParts parts = Remembered();
    form_->Line().SetFastMode(options.fast ||
                              (!settingsFile_.empty() && RememberedFastMode(parts)));
    if (demo_) form_->SetExtraPorts({demo_->Port()});
    if (trace_) trace_->Attach(form_->Line());
    loop_->SetTickHandler([f = form_.get()] { f->Timer_errorTimer(f); });
    window_ = std::make_unique<MainWindow>(*form_);
    AddHistoryActions(*window_, *form_, HistoryPathFor(options));
    form_->FormCreate(form_.get());
    // The demo's port heads the list; choose it so that Connect reaches the meter at once.
    if (demo_) form_->cbPort.SetText(demo_->Port());
    // Its meter keeps a year of archive up to the PC's clock: the period starts on the first
    // day of the previous month at hour 0, so that a first "За месяц" reads a whole month.
    if (demo_) {
        form_->DateTimePicker1.SetDate(PreviousMonthStart(host_->Now()));
        form_->DateTimePicker1CloseUp(form_.get());
    }
    if (!settingsFile_.empty()) RestoreSettings(*form_, *window_, parts, host_->Now());
}

RememberedParts GuiSession::Remembered() const {
    RememberedParts parts;
    parts.file = settingsFile_;
    parts.port = parts.period = !demo_mode_;
    parts.fast = !fastForced_;
    return parts;
}

void GuiSession::SaveChoices() {
    if (settingsFile_.empty() || !window_) return;
    SaveSettings(*form_, *window_, Remembered(), host_->Now());
}

GuiSession::~GuiSession() {
    SaveChoices();
    window_.reset();
    loop_->SetTickHandler({});
    form_.reset();
}

}  // namespace dkf::ui
