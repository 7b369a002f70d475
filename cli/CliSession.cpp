/*
 * Runs one meter line for the command line without a window. The constructor joins a headless
 * event loop, a host, the line and the readout; Connect() then opens the link and identifies the
 * meter, SetPeriod() or SetPeriodAt() picks the period, Readout() reads it, and Close() ends the
 * link. While the line and the readout work, they call back into the session, which turns status
 * texts and table cells into the single redrawn terminal line of CliProgress. The last status text
 * is also what Connect() gives as the cause of a failed dial.
 */
#include "cli/CliSession.h"

#include <ostream>

#include "app/DefaultPeriods.h"
#include "link/Connect.h"
#include "output/Printing.h"
#include "phonebook/PhoneBook.h"
#include "platform/Printer.h"
#include "platform/SysUtils.h"

namespace dkf {

// Members are built in the header's order: loop, printer and clipboard before the host made from
// them, and the line before the readout that takes it. Keep that order when adding one.
CliSession::CliSession(const CliContext& c)
    : o_(c.o),
      err_(c.err),
      progress_(c.progress),
      loop_(nullptr, /*echoErrors=*/false),
      printer_(c.printing.printer ? c.printing.printer : MakeNoPrinter()),
      clipboard_(c.printing.clipboard ? c.printing.clipboard
                                      : std::make_shared<TMemoryClipboard>()),
      host_{loop_, CommDevice(), *printer_, *clipboard_},
      line_(host_, *this),
      readout_(line_, *this) {
    // Replaced before started_at_ and the default periods read the clock.
    if (c.env.now) host_.now = c.env.now;
    const Options& o = o_;
    loop_.SetTickHandler([this] { line_.Timer_errorTimer(); });
    line_.SetFastMode(o.fast);
    line_.SetReplyTimeoutMs(o.replyTimeoutMs);
    // The seconds become 64-bit before the multiplication, so 30 gives 30000 ms without passing
    // through a narrower type.
    line_.SetNetOptions(NetOptions{std::int64_t{o.connectTimeoutS} * 1000});
    // The window's start-up, as far as the command line shares it; a step that failed (an
    // unreadable phone book) is worth a word, not the run.
    RunHandler(loop_, [this] { BindDefaultPrinter(*printer_); });
    RunHandler(loop_, [this] { line_.e1_text("COM_порт закрыт"); });
    RunHandler(loop_, [] { PhoneBook().Teleknigaopen(); });
    readout_.SetHeadings();
    for (const std::string& e : loop_.ShownErrors()) {
        progress_.Clear();
        err_ << "dkfstat-cli: " << e << "\n";
    }
    // Already printed, so a later look at the list does not find them again.
    loop_.ClearShownErrors();
    if (!o.trace.empty()) {
        // Attached before Connect() runs, so the dial and the identification can be traced too.
        trace_ = std::make_unique<TraceLog>(o.trace);
        trace_->Attach(line_);
    }
    started_ = true;
    started_at_ = host_.Now();
    if (CliStop* stop = c.env.stop) {
        // A stop reaches the readout as the window's Stop button does: on a pump pass of the
        // transaction's wait, so the reading in progress completes and is the last. A dial
        // waiting for the modem's answer is given up at once.
        loop_.SetPumpHook([this, stop] {
            // stopped_ lets the readout be told once, though the hook runs on many passes. It
            // stays false while no readout runs, so a stop asked for during the dial still reaches
            // a readout started later.
            if (stopped_ || !stop->Requested()) return;
            if (readout_.Running()) {
                stopped_ = true;
                readout_.Stop(daily_ ? ReadoutKind::Day : ReadoutKind::Month);
            } else {
                line_.AbortDial();
            }
        });
    }
}

// Covers the paths where Close() was not called, such as an exception from Connect(). An error is
// printed here because a destructor must not throw.
CliSession::~CliSession() {
    if (!closed_) {
        try {
            Disconnect(line_, o_.link);
        } catch (const std::exception& e) {
            progress_.Clear();
            err_ << "dkfstat-cli: " << e.what() << "\n";
        }
    }
    // Both handlers capture this and use line_, which is destroyed before loop_, so they are taken
    // off first.
    loop_.SetTickHandler({});
    loop_.SetPumpHook({});
}

void CliSession::Close() {
    // Set before the hang-up: if Disconnect throws, the destructor does not try it a second time.
    closed_ = true;
    Disconnect(line_, o_.link);
    // Finished after the hang-up, so that the trace can take in its bytes as well.
    if (trace_) {
        const std::string error = trace_->Finish();
        if (!error.empty()) throw WriteError("cannot write the trace " + o_.trace + ": " + error);
    }
}

void CliSession::Connect() {
    const ConnectOutcome r =
        dkf::Connect(line_, o_.port, o_.link, o_.address, std::to_string(o_.address), nullptr);
    if (!r.refusal.empty()) throw UsageError(r.refusal);
    // The modem's answer (or its silence) is the cause; the hang-up that follows shows the
    // closed port.
    const std::string cause = status_;
    // This path returns without throwing, so a normal return from Connect() does not prove that a
    // meter was identified.
    if (r.dial == DialOutcome::Stopped) {
        // Asked to stop while dialing: hung up and closed, nothing to say.
        Disconnect(line_, o_.link);
        return;
    }
    if (r.dial == DialOutcome::NoAnswer) Disconnect(line_, o_.link);
    // A direct link needs just an open line; a dialed one must also have ended in Connected, since
    // an open port says nothing about the remote modem.
    if (!line_.Connected() || (o_.link.Dialed() && r.dial != DialOutcome::Connected)) {
        throw NoAnswer("the modem link could not be made: " + cause,
                       r.dial == DialOutcome::NoAnswer ? LocalModemSilent() : DialAdvice(cause));
    }
    if (r.id) id_ = *r.id;
    if (!id_.answered) {
        throw NoAnswer("the meter at address " + std::to_string(o_.address) + " did not answer",
                       MeterSilentAdvice());
    }
}

std::string CliSession::LocalModemSilent() const {
    return "your own modem on " + o_.port +
           " is silent: it said nothing for 30 s after the dial "
           "command; check its power, its cable and that " +
           o_.port + " is the modem's port";
}

// The modem's answer to the dial, by the status it left: which end failed, and what to try.
std::string CliSession::DialAdvice(const std::string& status) const {
    // The comparisons are with the exact status texts shown by the line, so a change of wording
    // there must be repeated here. A text that matches none gives empty advice.
    if (status == "модем занят") {
        return "BUSY: the called number " + o_.link.Text() +
               " is busy (a call to the site is under "
               "way); try again later";
    }
    if (status == "абонент не отвечает") {
        return "NO ANSWER: your modem dialed " + o_.link.Text() +
               " and the remote modem did not pick "
               "up; check the remote modem's power, SIM card and signal";
    }
    if (status == "нет частоты") {
        return "NO CARRIER: the remote modem at " + o_.link.Text() +
               " answered but no data link came "
               "up; check that it answers data calls";
    }
    if (status == "отсутств.сигнал") {
        return "NO DIALTONE: your own modem has no network; check its SIM card and antenna";
    }
    return {};
}

std::string CliSession::MeterSilentAdvice() const {
    const std::string port = "--port " + o_.port;
    if (o_.link.Dialed()) {
        return "the modems are connected, so the remote end is silent: the meter behind the "
               "remote modem (its address, the A/B wires between them, the modem's 9600 8N1 "
               "setting); 'dkfstat-cli scan " +
               port + " --link " + o_.link.Text() +
               "' tries addresses 1-31, --trace FILE logs every byte";
    }
    return "next steps: 'dkfstat-cli scan " + port +
           "' tries addresses 1-31; compare the "
           "address with the one on the meter's display; swap the A and B wires; --trace FILE "
           "logs every byte";
}

void CliSession::SetPeriod(bool daily) {
    Period& p = readout_.period;
    const TDateTime now = host_.Now();
    // --date wins over both defaults. On 15 March a day readout takes 14 March and a month readout
    // takes 1 February.
    p.myDate = o_.date ? *o_.date : daily ? Yesterday(now) : PreviousMonthStart(now);
    // The date must be in place before it is decoded and the period selected; Readout() later
    // takes its date and month length from the same period.
    p.DecodeHeldDate();
    readout_.SelectPeriod(o_.hour);
}

void CliSession::SetPeriodAt(TDateTime date) {
    Period& p = readout_.period;
    p.myDate = date;
    p.DecodeHeldDate();
    readout_.SelectPeriod(o_.hour);
}

// Needs the period set beforehand. A link error is returned, not thrown, but other exceptions from
// Run pass through.
std::exception_ptr CliSession::Readout(bool daily) {
    const ReadoutKind kind = daily ? ReadoutKind::Day : ReadoutKind::Month;
    reading_ = true;
    daily_ = daily;
    // One reading more than there are intervals, as both ends are read: 25 for 24 hours, 31 for a
    // month of 30 days.
    readings_ = daily ? 25 : readout_.period.KOLDNE + 1;
    reading_no_ = 0;
    // Resets the state on an exception too; the empty step lets the status text show again.
    struct Done {
        bool& flag;
        CliProgress& progress;
        ~Done() {
            flag = false;
            progress.Step("");
        }
    } done{reading_, progress_};
    readout_.Run(kind, readout_.period.myDate, static_cast<Word>(o_.hour));
    return readout_.TakeLinkError();
}

void CliSession::StatusText(const std::string& text) {
    // Repeats are dropped. The text is stored even during start-up, when it is not yet shown as
    // progress.
    if (text == status_) return;
    status_ = text;
    if (started_) progress_.Status(text);
}

void CliSession::ShowPosition(const std::string& text) {
    if (text == position_) return;
    position_ = text;
    if (reading_ && reading_no_ > 0) {
        progress_.Step(Format("record %d of %d (%s)", reading_no_, readings_, text.c_str()));
    }
}

// A reading labels its row (row 2 for the first) as it starts.
void CliSession::ShowCell(int col, int row, const std::string& text) {
    // With 25 readings, row 2 is record 1 and row 26 is record 25; row 27 is ignored, as are the
    // other columns.
    if (!reading_ || col != 0 || row < 2 || text.empty() || row - 1 > readings_) return;
    reading_no_ = row - 1;
    progress_.Step(Format("record %d of %d (%s)", reading_no_, readings_, position_.c_str()));
}

CliProgress::CliProgress(std::ostream& err, bool shown) : err_(err), shown_(shown) {}

CliProgress::~CliProgress() {
    Clear();
}

// A step hides the status text until it is set back to empty.
void CliProgress::Step(const std::string& text) {
    if (text == step_) return;
    step_ = text;
    Draw();
}

void CliProgress::Status(const std::string& text) {
    if (text == status_) return;
    status_ = text;
    // Under a step the new status is just stored, and it appears once the step ends.
    if (step_.empty()) Draw();
}

void CliProgress::Tick() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - start_)
                       .count();
    // Ticks can come more often than the seconds change, so the line is redrawn when the shown
    // number would differ.
    if (s != second_) Draw();
}

void CliProgress::Draw() {
    if (!shown_) return;
    second_ = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                               start_)
                  .count();
    std::string text = step_.empty() ? status_ : step_;
    if (text.empty()) return;
    // One terminal line: long texts are cut (at a character, not inside one).
    size_t chars = 0, cut = 0;
    for (; cut < text.size(); ++cut) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The 65th
        // character stops the loop at its first byte: 70 Cyrillic letters of two bytes each are
        // cut at byte 128.
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80 && ++chars > 64) break;
    }
    text.resize(cut);
    // The carriage return overwrites the former line, and the escape sequence erases what a longer
    // one left behind.
    err_ << '\r' << text << "  " << second_ << " s\x1b[K" << std::flush;
    drawn_ = true;
}

// Call before printing anything else to the same stream. The texts are kept, so a later tick draws
// the line again.
void CliProgress::Clear() {
    if (!drawn_) return;
    err_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

}  // namespace dkf
