#pragma once
// The search of the bus: every address 1-31 asked in turn on the connected line, with progress
// and Stop; the meters that answered are listed, and choosing one sets the window's address.
#include <QDialog>
#include <vector>

#include "app/BusScan.h"

QT_BEGIN_NAMESPACE
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
QT_END_NAMESPACE

namespace dkf {
class TForm1;
}

namespace dkf::ui {

class ScanDialog : public QDialog {
    Q_OBJECT
public:
    ScanDialog(TForm1& form, QWidget* parent);

    // Runs the scan (returns when it has ended or was stopped); false when the line is not
    // ready for it (the reason is shown).
    bool Start();
    void Stop() { stopAsked_ = true; }
    bool Running() const { return running_; }
    // Sets the window's address to the meter listed at `row` and shows its identification.
    void Choose(int row);

    const std::vector<BusMeter>& Found() const { return found_; }
    QListWidget* List() const { return list_; }
    QLabel* Status() const { return status_; }
    QProgressBar* Progress() const { return progress_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Buttons();

    TForm1& form_;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* close_ = nullptr;
    std::vector<BusMeter> found_;
    bool running_ = false;
    bool stopAsked_ = false;
    bool closeAsked_ = false;
};

}  // namespace dkf::ui
