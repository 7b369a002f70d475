#pragma once
// "Журнал": the history store in a window of its own. The meters held, a period and a step, and
// for the meter chosen the chart and the table of its records; the table exported as CSV.
#include <QWidget>
#include <string>
#include <vector>

#include "history/Intervals.h"

QT_BEGIN_NAMESPACE
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;
QT_END_NAMESPACE

namespace dkf::ui {

class ChartPanel;

class JournalWindow : public QWidget {
    Q_OBJECT
public:
    // The store is opened read-only for each look, so readouts may go on meanwhile.
    explicit JournalWindow(std::string storePath, QWidget* parent = nullptr);

    // Lists the meters held again; the first is chosen when none was.
    void Reload();
    // Chooses a meter (its period set to its newest month) and shows it.
    bool ChooseMeter(const std::string& serial);
    // Shows the chosen meter over the period and step set.
    void Show();
    // Writes the table as `dkfstat-cli history --format csv` does; the error's text, or empty.
    std::string ExportCsv(const std::string& path) const;

    QTableWidget* Meters() const { return meters_; }
    QTableWidget* Records() const { return records_; }
    ChartPanel* Chart() const { return chart_; }
    QLabel* Status() const { return status_; }

private:
    void ExportAs();
    std::string ChosenSerial() const;

    std::string path_;
    QTableWidget* meters_ = nullptr;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QComboBox* step_ = nullptr;
    QPushButton* show_ = nullptr;
    ChartPanel* chart_ = nullptr;
    QTableWidget* records_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<Interval> shown_;  // the table's intervals, for the export
};

}  // namespace dkf::ui
