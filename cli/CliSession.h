#pragma once
// One meter line of the command line on a headless pump: the session's core, with its status
// texts and the readout's records as progress.
#include <exception>
#include <iosfwd>
#include <memory>
#include <string>

#include "archive/Readout.h"
#include "cli/CliCommand.h"
#include "cli/TraceLog.h"
#include "meter/MeterLine.h"
#include "platform/EventLoop.h"
#include "platform/Host.h"

namespace dkf {

class CliSession : private LineObserver, private ReadoutView {
public:
    explicit CliSession(const CliContext& c);
    ~CliSession() override;

    // Ends the link and makes sure the trace holds every byte: a lost trace fails the command.
    void Close();

    MeterLine& line() { return line_; }
    TPrinter& printer() { return *printer_; }
    TClipboard& clipboard() { return *clipboard_; }
    const Identification& id() const { return id_; }
    ArchiveReadout& readout() { return readout_; }
    // The record position the readout reached.
    const std::string& Position() const { return position_; }

    CliProgress& progress() { return progress_; }
    const Host& host() const { return host_; }

    // Opens the link and identifies the meter, as the Connect button does.
    void Connect();
    // The period of --date and --hour; without --date the previous whole month, or yesterday.
    void SetPeriod(bool daily);
    // The period from `date` at the options' hour.
    void SetPeriodAt(TDateTime date);
    // When the session began.
    TDateTime Started() const { return started_at_; }
    // Runs the readout; the port error that ended it early, if any, is handed back so that the
    // rows read before it can still be printed.
    std::exception_ptr Readout(bool daily);

private:
    // What to try next when the link or the meter stays silent.
    std::string LocalModemSilent() const;
    std::string DialAdvice(const std::string& status) const;
    std::string MeterSilentAdvice() const;

    // LineObserver.
    void StatusText(const std::string& text) override;
    void ElapsedTicks(Integer) override { progress_.Tick(); }
    // ReadoutView.
    void ShowPosition(const std::string& text) override;
    std::string PositionShown() override { return position_; }
    void ShowCell(int col, int row, const std::string& text) override;
    void ShowRowCount(int) override {}
    bool DirectFlow() override { return !o_.reverse; }

    const Options& o_;
    std::ostream& err_;
    CliProgress& progress_;
    HeadlessEventLoop loop_;
    std::shared_ptr<TPrinter> printer_;
    std::shared_ptr<TClipboard> clipboard_;
    Host host_;
    std::unique_ptr<TraceLog> trace_;  // outlives the line, whose port writes into it
    MeterLine line_;
    ArchiveReadout readout_;
    Identification id_;
    std::string status_;    // the status line
    std::string position_;  // the record position field
    bool reading_ = false;
    int readings_ = 0;      // readings of the readout running
    int reading_no_ = 0;    // the reading in progress, from 1
    bool started_ = false;  // the start-up's status is not progress
    bool closed_ = false;
    bool daily_ = false;    // the readout running is a day of hours
    bool stopped_ = false;  // the stop asked from outside was handed to the readout
    TDateTime started_at_ = 0;
};

}  // namespace dkf
