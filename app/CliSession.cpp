/*
 * Runs a meter readout from the command line on top of the line and readout objects, without a
 * window. The constructor prepares them, Connect makes the link and identifies the meter,
 * SetPeriod or SetPeriodAt chooses the date, and Readout then reads that period. Meanwhile those
 * objects report status and position back to the session, which passes new texts to the error
 * stream. Close ends the link and finishes the trace; the destructor disconnects if Close was not
 * called.
 */
#include "app/CliSession.h"

#include <ostream>

#include "link/Connect.h"
#include "output/Printing.h"
#include "phonebook/PhoneBook.h"
#include "platform/Printer.h"

namespace dkf {

// The host is built from the loop, printer and clipboard, the line from the host, and the readout
// from the line. Members are initialised in declaration order, so the class must declare them in
// that order.
CliSession::CliSession(const Options& o, std::ostream& err, std::shared_ptr<TPrinter> printer,
                       std::shared_ptr<TClipboard> clipboard)
    : o_(o),
      err_(err),
      loop_(nullptr, /*echoErrors=*/false),
      printer_(printer ? std::move(printer) : MakeNoPrinter()),
      clipboard_(clipboard ? std::move(clipboard) : std::make_shared<TMemoryClipboard>()),
      host_{loop_, CommDevice(), *printer_, *clipboard_},
      line_(host_, *this),
      readout_(line_, *this) {
    loop_.SetTickHandler([this] { line_.Timer_errorTimer(); });
    line_.SetFastMode(o.fast);
    // The window's start-up, as far as the command line shares it; a step that failed (an
    // unreadable phone book) is worth a word, not the run.
    RunHandler(loop_, [this] { BindDefaultPrinter(*printer_); });
    RunHandler(loop_, [this] { line_.e1_text("COM_порт закрыт"); });
    RunHandler(loop_, [] { PhoneBook().Teleknigaopen(); });
    readout_.SetHeadings();
    for (const std::string& e : loop_.ShownErrors()) err_ << "dkfstat-cli: " << e << "\n";
    loop_.ClearShownErrors();
    // Attached before Connect can run, so the trace covers the link from its first exchange.
    if (!o.trace.empty()) {
        trace_ = std::make_unique<TraceLog>(o.trace);
        trace_->Attach(line_.Port());
    }
    // Progress drops texts until this is set, which keeps start-up messages off the error stream.
    started_ = true;
    started_at_ = host_.Now();
}

CliSession::~CliSession() {
    if (!closed_) {
        // An exception leaving a destructor would end the program, so a failed disconnect is
        // printed instead.
        try {
            Disconnect(line_, LinkChoice());
        } catch (const std::exception& e) {
            err_ << "dkfstat-cli: " << e.what() << "\n";
        }
    }
    // The handler captures this session and is removed before the members it uses are destroyed.
    loop_.SetTickHandler({});
}

void CliSession::Close() {
    // Set first, so that if Disconnect throws, the destructor does not try it a second time.
    closed_ = true;
    Disconnect(line_, LinkChoice());
    if (trace_) {
        const std::string error = trace_->Finish();
        if (!error.empty()) throw WriteError("cannot write the trace " + o_.trace + ": " + error);
    }
}

void CliSession::Progress(const std::string& text) {
    if (!started_ || o_.quiet || text.empty() || text == last_) return;
    last_ = text;
    err_ << text << "\n";
}

void CliSession::Connect() {
    const ConnectOutcome r = dkf::Connect(line_, o_.port, LinkChoice(), o_.address,
                                          std::to_string(o_.address), nullptr);
    if (!r.refusal.empty()) throw UsageError(r.refusal);
    if (r.dial == DialOutcome::NoAnswer) Disconnect(line_, LinkChoice());
    // Any link other than these two words is dialled. For such a link an open line is not enough:
    // the dial itself must have ended as connected.
    const bool dialed = o_.link != "none" && o_.link != "modem";
    if (!line_.Connected() || (dialed && r.dial != DialOutcome::Connected)) {
        throw NoAnswer("the modem link could not be made: " + status_);
    }
    if (r.id) id_ = *r.id;
    if (!id_.answered) {
        throw NoAnswer("the meter at address " + std::to_string(o_.address) + " did not answer");
    }
}

void CliSession::SetPeriod() {
    Period& p = readout_.period;
    // The date must be in place before it is decoded, and decoded before the period is selected.
    // Without a date option the host's current date is used.
    p.myDate = o_.date ? *o_.date : host_.Date();
    p.DecodeHeldDate();
    readout_.SelectPeriod(o_.hour);
}

void CliSession::SetPeriodAt(TDateTime date) {
    Period& p = readout_.period;
    p.myDate = date;
    p.DecodeHeldDate();
    readout_.SelectPeriod(o_.hour);
}

std::exception_ptr CliSession::Readout(bool daily) {
    const ReadoutKind kind = daily ? ReadoutKind::Day : ReadoutKind::Month;
    reading_ = true;
    // Clears the flag even when Run throws, so later position texts are not shown as reading
    // progress.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{reading_};
    readout_.Run(kind, readout_.period.myDate, static_cast<Word>(o_.hour));
    // A link error is handed back, not thrown, leaving the caller to decide what to do with it.
    return readout_.TakeLinkError();
}

std::string CliSession::LinkChoice() const {
    return o_.link == "none" ? "нет модема" : o_.link == "modem" ? "модем" : o_.link;
}

void CliSession::StatusText(const std::string& text) {
    if (text == status_) return;
    // Kept even when Progress prints nothing, because Connect quotes it in its error message.
    status_ = text;
    Progress(text);
}

void CliSession::ShowPosition(const std::string& text) {
    if (text == position_) return;
    position_ = text;
    if (reading_) Progress("чтение записи " + text);
}

}  // namespace dkf
