#pragma once
// The windows beside the main one, opened from its context menu so that the layout stays as it
// is: the chart of the readout shown, the journal of the history store, the search of the bus.
#include <QtGlobal>
#include <string>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace dkf {
class TForm1;
}

namespace dkf::ui {

class MainWindow;

// Adds the three entries to the window's context menu. storePath: the journal's store.
void AddHistoryActions(MainWindow& window, TForm1& form, const std::string& storePath);

// What the entries open (tests call them directly). The chart of the table on display: null
// when there is none (the reason is shown in a message box unless `quiet`).
QWidget* OpenReadoutChart(MainWindow& window, TForm1& form, bool quiet = false);
QWidget* OpenJournal(MainWindow& window, const std::string& storePath);
QWidget* OpenScan(MainWindow& window, TForm1& form);

}  // namespace dkf::ui
