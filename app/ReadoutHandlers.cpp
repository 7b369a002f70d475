// Handlers of the readout buttons.
#include "app/Unit1.h"
#include "archive/Addressing.h"
#include "history/HistoryStore.h"
#include "link/LinkChoice.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {
constexpr const char* kStop = "Стоп";
const char* ButtonCaption(ReadoutKind kind) {
    return kind == ReadoutKind::Month ? "За месяц" : "За сутки";
}
}  // namespace

TButton& TForm1::ReadoutButton(ReadoutKind kind) {
    return kind == ReadoutKind::Month ? ButtonM : ButtonS;
}

// The period controls and the readout buttons while a readout runs: only its own button stays
// live, as "Стоп".
void TForm1::LockPeriodControls(bool locked) {
    for (TControl* c : std::initializer_list<TControl*>{&cas_poyas, &UpDown5, &den31, &UpDown4,
                                                        &mes12, &UpDown3, &god, &UpDown2,
                                                        &DateTimePicker1}) {
        c->SetEnabled(!locked);
    }
    if (stopOffered_ != ReadoutKind::Month) ButtonM.SetEnabled(!locked);
    if (stopOffered_ != ReadoutKind::Day) ButtonS.SetEnabled(!locked);
}

void TForm1::ReadoutClick(ReadoutKind kind) {
    if (!line_.Connected()) return;
    const bool stop = stopOffered_ == kind;
    // One readout at a time, and none nested in another operation's transaction.
    if (readout_.Running() ? !stop : line_.TransactionRunning()) return;
    if (stop) {
        readout_.Stop(kind);
        return;
    }

    TButton& own = ReadoutButton(kind);
    own.SetCaption(kStop);
    stopOffered_ = kind;
    Button1.SetEnabled(false);
    Button2.SetEnabled(false);
    LockPeriodControls(true);

    auto finish = [&] {
        own.SetCaption(ButtonCaption(kind));
        stopOffered_.reset();
        Button1.SetEnabled(true);
        Button2.SetEnabled(true);
        LockPeriodControls(false);
    };
    const TDateTime started = host_.Now();
    try {
        readout_.Run(kind, DateTimePicker1.Date(), static_cast<Word>(UpDown5.Position()));
    } catch (...) {
        finish();
        throw;
    }
    finish();
    // What was read is kept, also when the link failed under the readout.
    SaveReadout(kind, started);
    if (std::exception_ptr e = readout_.TakeLinkError()) std::rethrow_exception(e);
    // A table without a single interval says why, as the command line does.
    const ReadoutResult result = readout_.Result();
    if (result.endOfData && result.lastReading == 0) line_.e1_text(EmptyTableText(result));
}

std::string TForm1::EmptyTableText(const ReadoutResult& r) const {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(r.started, y, m, d, h, mi, s, ms);
    Word py = 0, pm = 0, pd = 0, ph = 0;
    DecodeDateTime(r.periodFrom, py, pm, pd, ph, mi, s, ms);
    return Format(
        "Таблица пуста: архив счетчика кончается последним полным часом до "
        "%02u:%02u %02u.%02u.%04u, а период начинается %02u:00 %02u.%02u.%04u; "
        "выберите более ранний период",
        h, mi, d, m, y, ph, pd, pm, py);
}

void TForm1::ToHistory(const std::function<void(HistoryStore&, const ReadContext&)>& save,
                       TDateTime started, const char* notSaved) {
    if (historyPath_.empty()) return;
    try {
        // A store another program holds is waited for a second at most: the window stays live.
        HistoryStore store(historyPath_, 1000);
        save(store, ReadContext{"window", line_.PortName(), WindowLinkChoice(telefon.Text()).Text(),
                                line_.Address(), started});
    } catch (const HistoryError& e) {
        line_.e1_text(notSaved + std::string(e.what()));
    }
}

// The readout's readings into the history store; the status line says what became of them.
void TForm1::SaveReadout(ReadoutKind kind, TDateTime started) {
    if (historyPath_.empty()) return;
    const ReadoutResult result = readout_.Result();
    if (result.readings.empty()) return;
    const std::string serial = Trim(nomerdkf.Text());
    if (!identified_ || serial.empty()) {
        line_.e1_text("Таблица не сохранена в журнал: счетчик не опознан");
        return;
    }
    ToHistory(
        [&](HistoryStore& store, const ReadContext& session) {
            ReadContext how = session;
            how.readoutStarted = result.started;
            const SaveSummary saved = store.SaveReadout(how, serial, kind == ReadoutKind::Day,
                                                        result.failed, result.readings);
            if (result.notEnded == 0) {
                line_.e1_text(Format("В журнал: новых часов %d", saved.hours));
                return;
            }
            // The readout ran into hours not yet ended: what it showed of them is not stored.
            const TDateTime last = LastEndedHour(result.started);
            Word y = 0, m = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
            DecodeDateTime(last, y, m, d, h, mi, sec, ms);
            line_.e1_text(Format("В журнал: %d ч, до ", saved.hours) +
                          ReportPeriodText(RecordText(RecordNumber(m, d, h))));
        },
        started, "Таблица не сохранена в журнал: ");
}

void TForm1::ButtonMClick(TObject*) {
    ReadoutClick(ReadoutKind::Month);
}

void TForm1::ButtonSClick(TObject*) {
    ReadoutClick(ReadoutKind::Day);
}

}  // namespace dkf
