/*
 * Runs a modal search of the meter bus on the form's own line and lets the operator take one
 * result as the current address. Start does the whole scan in one call while events keep being
 * handled, so the buttons and close requests arrive in the middle of it and only set flags. The
 * scan's callbacks read those flags between addresses, and Start acts on a postponed close at its
 * end. Choose then copies a found meter's address and identification into the form.
 */
#include "ui/ScanDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Unit1.h"
#include "platform/SysUtils.h"

namespace dkf::ui {

namespace {

QString MeterText(const BusMeter& m) {
    // The trimmed temporaries live until the whole expression ends, so their c_str() pointers stay
    // valid during Format. An archive flag that is not known reads the same as no archive.
    return QString::fromStdString(Format(
        "Адрес %d: счетчик № %s, DN %s, %s", m.address, Trim(m.id.serial).c_str(),
        Trim(m.id.diameter).c_str(), m.id.archive.value_or(false) ? "архив есть" : "архива нет"));
}

}  // namespace

ScanDialog::ScanDialog(TForm1& form, QWidget* parent) : QDialog(parent), form_(form) {
    setObjectName(QStringLiteral("scan"));
    setWindowTitle(QStringLiteral("Поиск счетчиков на линии"));
    progress_ = new QProgressBar(this);
    progress_->setRange(0, kLastBusAddress);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%v из %m"));
    status_ = new QLabel(QStringLiteral("Опрос адресов 1-31 на подключенной линии"), this);
    status_->setObjectName(QStringLiteral("scanStatus"));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("scanList"));
    start_ = new QPushButton(QStringLiteral("Начать"), this);
    stop_ = new QPushButton(QStringLiteral("Стоп"), this);
    choose_ = new QPushButton(QStringLiteral("Выбрать адрес"), this);
    close_ = new QPushButton(QStringLiteral("Закрыть"), this);
    start_->setObjectName(QStringLiteral("scanStart"));
    stop_->setObjectName(QStringLiteral("scanStop"));
    choose_->setObjectName(QStringLiteral("scanChoose"));
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {start_, stop_, choose_}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(progress_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(440, 320);

    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(choose_, &QPushButton::clicked, this, [this] { Choose(list_->currentRow()); });
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { Choose(list_->row(item)); });
    connect(list_, &QListWidget::currentRowChanged, this, [this] { Buttons(); });
    connect(close_, &QPushButton::clicked, this, [this] { reject(); });
    Buttons();
}

// Derives the enabled state from the flags and the selected row, so it has to be called after each
// change of running_. After a stop request the Stop button goes grey only at the next call.
void ScanDialog::Buttons() {
    start_->setEnabled(!running_);
    stop_->setEnabled(running_ && !stopAsked_);
    choose_->setEnabled(!running_ && list_->currentRow() >= 0);
}

bool ScanDialog::Start() {
    // Events are handled during a scan, so a second Start can arrive while the first is still on
    // the stack; it is turned away here.
    if (running_) return false;
    if (!form_.ComPort().Connected()) {
        status_->setText(QStringLiteral("Порт не открыт: сначала подключитесь к линии"));
        return false;
    }
    if (form_.Line().TransactionRunning() || form_.Readout().Running()) {
        status_->setText(QStringLiteral("Линия занята: дождитесь конца снятия данных"));
        return false;
    }
    // Set before the scan begins, because Choose, reject and closeEvent rely on it to recognise a
    // scan in progress.
    running_ = true;
    stopAsked_ = false;
    // Both are emptied together: row n of the list must stay element n of found_, which Choose
    // depends on.
    found_.clear();
    list_->clear();
    Buttons();
    int asked = 0;
    // Each address's identification waits on the line while the event pump runs: Stop and
    // the progress are handled meanwhile; the address in progress completes first.
    ScanBus(
        form_.Line(),
        [&](int address) {
            // A stop or a lost port takes effect here, before the next address is admitted, and
            // asked keeps the last one admitted. Stop pressed during address 12 refuses 13 and
            // leaves asked at 12.
            if (stopAsked_ || !form_.ComPort().Connected()) return false;
            asked = address;
            // The bar counts finished addresses: while address 5 is being asked it shows 4.
            progress_->setValue(address - 1);
            status_->setText(QStringLiteral("Адрес %1 из %2").arg(address).arg(kLastBusAddress));
            return true;
        },
        [&](const BusMeter& m) {
            found_.push_back(m);
            list_->addItem(MeterText(m));
        });
    progress_->setValue(asked);
    // The window's own address is the one it talks to again.
    form_.Line().SetAddress(form_.UpDown1.Position());
    running_ = false;
    const QString count = QStringLiteral("найдено счетчиков: %1").arg(found_.size());
    // The number alone decides the wording, so a stop requested during the last address still
    // reports a full pass.
    status_->setText(asked < kLastBusAddress
                         ? QStringLiteral("Остановлено на адресе %1, ").arg(asked) + count
                         : QStringLiteral("Опрошены адреса 1-31, ") + count);
    if (!found_.empty() && list_->currentRow() < 0) list_->setCurrentRow(0);
    Buttons();
    // Calls the base class directly to carry out the close that was postponed while the scan ran.
    if (closeAsked_) QDialog::reject();
    return true;
}

void ScanDialog::Choose(int row) {
    // currentRow() is -1 when nothing is selected, so the range check also covers an empty list.
    if (running_ || row < 0 || row >= static_cast<int>(found_.size())) return;
    const BusMeter& m = found_[static_cast<size_t>(row)];
    form_.UpDown1.SetPosition(m.address);
    form_.e_Nomer.SetText(std::to_string(m.address));
    form_.Line().SetAddress(m.address);
    form_.ShowIdentification(m.id);
    status_->setText(QStringLiteral("Адрес %1 выбран").arg(m.address));
}

void ScanDialog::closeEvent(QCloseEvent* event) {
    if (running_) {
        // The scan's wait is on the stack: the dialog closes once it has returned.
        closeAsked_ = true;
        // Ends the scan early, so the postponed close waits for no more than the address in
        // progress.
        stopAsked_ = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape and the Close button come through here rather than through closeEvent, so the same
// postponement is needed in both.
void ScanDialog::reject() {
    if (running_) {
        closeAsked_ = true;
        stopAsked_ = true;
        return;
    }
    QDialog::reject();
}

}  // namespace dkf::ui
