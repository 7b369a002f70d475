/*
 * Puts three actions on the main window and opens what they stand for: a chart of the readout in
 * the form, the journal of a history store and a search of the line. The open functions can also
 * be called directly and return the window they opened or brought forward. The journal and the
 * scan are children of the main window and delete themselves when closed.
 */
#include "ui/HistoryActions.h"

#include <QAction>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "app/Journal.h"
#include "app/Unit1.h"
#include "history/HistoryStore.h"
#include "ui/ChartPanel.h"
#include "ui/JournalWindow.h"
#include "ui/MainWindow.h"
#include "ui/ScanDialog.h"

namespace dkf::ui {

QWidget* OpenReadoutChart(MainWindow& window, TForm1& form, bool quiet) {
    // Returns null whether or not the message is shown, so every refusal below is a single return
    // statement.
    const auto refuse = [&](const QString& why) -> QWidget* {
        if (!quiet) QMessageBox::information(&window, QStringLiteral("График потребления"), why);
        return nullptr;
    };
    // Checked before the result is fetched, so a table that is still being filled is never
    // charted.
    if (form.Readout().Running())
        return refuse(QStringLiteral("Идет снятие данных: график строится по готовой таблице"));
    const ReadoutResult result = form.Readout().Result();
    if (result.readings.empty())
        return refuse(QStringLiteral("Таблица пуста: сначала снимите данные за месяц или сутки"));
    try {
        // The hour wraps at midnight: CAS 8 gives 9, and CAS 23 gives 24 % 24 = 0.
        return ShowChartWindow(ReadoutChart(result, form.nomerdkf.Text(), form.diameter.Text(),
                                            // The hour read is the end of its days.
                                            static_cast<int>(form.Readout().period.CAS + 1) % 24),
                               &window);
    } catch (const HistoryError& e) {
        // A chart that cannot be built is refused like an empty table, and so stays silent when
        // quiet is set.
        return refuse(QString::fromStdString(e.what()));
    }
}

// The lookup relies on the object name that JournalWindow gives itself. A journal already open
// keeps its own path; storePath counts only for a new one.
QWidget* OpenJournal(MainWindow& window, const std::string& storePath) {
    // One journal at a time: asked again, it comes to the front with what has been read since.
    auto* journal = window.findChild<JournalWindow*>(QStringLiteral("journal"));
    if (journal) {
        journal->Reload();
    } else {
        // The constructor loads the store itself, so no Reload is needed on this branch.
        journal = new JournalWindow(storePath, &window);
        journal->setAttribute(Qt::WA_DeleteOnClose);
    }
    journal->show();
    journal->raise();
    journal->activateWindow();
    return journal;
}

QWidget* OpenScan(MainWindow& window, TForm1& form) {
    auto* scan = new ScanDialog(form, &window);
    scan->setAttribute(Qt::WA_DeleteOnClose);
    // Nothing else talks to the line while the scan owns it.
    scan->setWindowModality(Qt::ApplicationModal);
    scan->show();
    // Start runs from the event loop, after this function has returned. With scan as the context
    // object the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, scan, [scan] { scan->Start(); });
    return scan;
}

void AddHistoryActions(MainWindow& window, TForm1& form, const std::string& storePath) {
    const auto add = [&](const char* name, const QString& text, auto open) {
        auto* action = new QAction(text, &window);
        action->setObjectName(QString::fromLatin1(name));
        QObject::connect(action, &QAction::triggered, &window, open);
        window.addAction(action);
    };
    // The handlers run long after this call returns, so they hold copied pointers and their own
    // copy of storePath. The form must live as long as an action can be triggered.
    MainWindow* w = &window;
    TForm1* f = &form;
    add("chartAction", QStringLiteral("График потребления по таблице…"),
        [w, f] { OpenReadoutChart(*w, *f); });
    add("journalAction", QStringLiteral("Журнал…"), [w, storePath] { OpenJournal(*w, storePath); });
    add("scanAction", QStringLiteral("Поиск счетчиков на линии (адреса 1-31)…"),
        [w, f] { OpenScan(*w, *f); });
}

}  // namespace dkf::ui
