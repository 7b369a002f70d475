#pragma once
// One run of the window program between the toolkit's start and its event loop: the event pump
// with the 20 ms tick, the options' services (traffic log, PDF reports, demo meter), Form1 and
// its window. main() and the GUI tests build the program the same way through it.
#include <functional>
#include <memory>
#include <string>

#include "platform/Host.h"
#include "ui/GuiOptions.h"
#include "ui/Settings.h"

namespace dkf {
class QtEventLoop;
class TForm1;
class TraceLog;
}  // namespace dkf

namespace dkf::ui {

class DemoLine;
class MainWindow;

class GuiSession {
public:
    // Creates Form1 and its window and runs the start-up handler; the window is not shown yet.
    // Throws Exception when an option's file or the demo's line cannot be set up. Errors that
    // end a handler go to errorDisplay when given, else to a message box.
    // now: the session's wall clock (a fixed moment in tests); the machine's by default.
    explicit GuiSession(const GuiOptions& options,
                        std::function<void(const std::string&)> errorDisplay = {},
                        std::function<TDateTime()> now = {});
    ~GuiSession();
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;

    // Remembers the window's choices in the settings file, if there is one (the program does so
    // when the window closes; the destructor too).
    void SaveChoices();

    TForm1& Form() { return *form_; }
    MainWindow& Window() { return *window_; }
    QtEventLoop& Loop() { return *loop_; }
    DemoLine* Demo() { return demo_.get(); }

private:
    std::unique_ptr<QtEventLoop> loop_;
    std::shared_ptr<TPrinter> printer_;
    std::shared_ptr<TClipboard> clipboard_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<TraceLog> trace_;  // outlives the port it logs
    std::unique_ptr<DemoLine> demo_;   // outlives the port connected to it
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<MainWindow> window_;
    RememberedParts Remembered() const;

    std::string settingsFile_;
    bool demo_mode_ = false, fastForced_ = false;
};

}  // namespace dkf::ui
