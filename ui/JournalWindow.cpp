/*
 * Shows a history store: a list of meters, a period with a step, and the chosen meter's intervals
 * as a chart and a table. Reload fills the list and selects a row; the selection leads to
 * ChooseMeter, which sets that meter's default period and calls Show. Show reads the intervals and
 * keeps them in shown_, which is what the CSV export writes. The store is opened for reading anew
 * in each of these steps and is not held between them.
 */
#include "ui/JournalWindow.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "app/Journal.h"
#include "history/HistoryStore.h"
#include "platform/DateUtils.h"
#include "ui/ChartPanel.h"

namespace dkf::ui {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The time of day is dropped; only the calendar date goes into the date fields.
QDate ToQDate(TDateTime t) {
    Word y = 0, m = 0, d = 0;
    DecodeDate(t, y, m, d);
    return QDate(y, m, d);
}

TDateTime FromQDate(const QDate& d) {
    return EncodeDate(static_cast<Word>(d.year()), static_cast<Word>(d.month()),
                      static_cast<Word>(d.day()));
}

// Clearing the table drops its selection along with its items, so a caller that needs the selected
// row must read it beforehand.
void Fill(QTableWidget* table, const std::vector<std::string>& heads,
          const std::vector<std::vector<std::string>>& rows) {
    table->clear();
    table->setColumnCount(static_cast<int>(heads.size()));
    table->setRowCount(static_cast<int>(rows.size()));
    QStringList labels;
    for (const auto& h : heads) labels << Q(h);
    table->setHorizontalHeaderLabels(labels);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        for (int c = 0; c < static_cast<int>(rows[static_cast<size_t>(r)].size()); ++c) {
            auto* item =
                new QTableWidgetItem(Q(rows[static_cast<size_t>(r)][static_cast<size_t>(c)]));
            // Leaving out the editable flag makes the cells read-only, while they can still be
            // selected.
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            table->setItem(r, c, item);
        }
    }
    table->resizeColumnsToContents();
}

}  // namespace

JournalWindow::JournalWindow(std::string storePath, QWidget* parent)
    : QWidget(parent), path_(std::move(storePath)) {
    setObjectName(QStringLiteral("journal"));
    // Without this flag a widget with a parent would be drawn inside it instead of in a window of
    // its own.
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("Журнал"));

    meters_ = new QTableWidget(this);
    meters_->setObjectName(QStringLiteral("journalMeters"));
    meters_->setSelectionBehavior(QAbstractItemView::SelectRows);
    meters_->setSelectionMode(QAbstractItemView::SingleSelection);
    meters_->verticalHeader()->hide();
    meters_->setMaximumHeight(140);

    from_ = new QDateEdit(this);
    to_ = new QDateEdit(this);
    for (QDateEdit* e : {from_, to_}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    from_->setObjectName(QStringLiteral("journalFrom"));
    to_->setObjectName(QStringLiteral("journalTo"));
    step_ = new QComboBox(this);
    step_->setObjectName(QStringLiteral("journalStep"));
    // The step travels as item data and Show casts it back, so the entries can be reordered
    // without touching Show. The initial index below, 1 for days, does depend on the order.
    step_->addItem(QStringLiteral("по часам"), static_cast<int>(IntervalStep::Hour));
    step_->addItem(QStringLiteral("по суткам"), static_cast<int>(IntervalStep::Day));
    step_->addItem(QStringLiteral("по месяцам"), static_cast<int>(IntervalStep::Month));
    step_->setCurrentIndex(1);
    show_ = new QPushButton(QStringLiteral("Показать"), this);
    show_->setObjectName(QStringLiteral("journalShow"));
    auto* period = new QHBoxLayout;
    period->addWidget(new QLabel(QStringLiteral("Период с"), this));
    period->addWidget(from_);
    period->addWidget(new QLabel(QStringLiteral("по"), this));
    period->addWidget(to_);
    period->addWidget(step_);
    period->addWidget(show_);
    period->addStretch(1);

    chart_ = new ChartPanel(this);
    records_ = new QTableWidget(this);
    records_->setObjectName(QStringLiteral("journalRecords"));
    records_->verticalHeader()->hide();
    records_->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(chart_);
    split->addWidget(records_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    export_ = new QPushButton(QStringLiteral("Экспорт в CSV…"), this);
    export_->setObjectName(QStringLiteral("journalExport"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("journalStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status_, 1);
    bottom->addWidget(export_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(meters_);
    layout->addLayout(period);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    resize(960, 720);

    // The signal also comes when a selection is cleared; the serial is empty then and nothing is
    // read.
    connect(meters_, &QTableWidget::itemSelectionChanged, this, [this] {
        const std::string serial = ChosenSerial();
        if (!serial.empty()) ChooseMeter(serial);
    });
    connect(show_, &QPushButton::clicked, this, [this] { Show(); });
    connect(export_, &QPushButton::clicked, this, [this] { ExportAs(); });
    // Must stay last: selecting the first meter runs ChooseMeter and Show, which use the widgets
    // and connections made above.
    Reload();
}

// The serial is read back from column 0, so that column must stay first in what Reload fills in.
// Empty when no row is selected.
std::string JournalWindow::ChosenSerial() const {
    const auto rows = meters_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return {};
    const QTableWidgetItem* item = meters_->item(rows.first().row(), 0);
    return item ? item->text().toStdString() : std::string();
}

void JournalWindow::Reload() {
    std::vector<JournalMeter> meters;
    std::error_code ec;
    // With the error code passed in, exists does not throw; a path that cannot be examined counts
    // as absent. The meter list is then emptied below.
    if (!std::filesystem::exists(path_, ec)) {
        status_->setText(Q("Журнал пуст: в " + path_ + " еще ничего не снято"));
    } else {
        try {
            const HistoryStore store(path_, 5000, HistoryStore::Access::Read);
            meters = JournalMeters(store);
            status_->setText(Q(path_));
        } catch (const HistoryError& e) {
            status_->setText(Q(std::string("Журнал не открыт: ") + e.what()));
        }
    }
    // Read before Fill, which clears the selection.
    const std::string chosen = ChosenSerial();
    std::vector<std::vector<std::string>> rows;
    for (const JournalMeter& m : meters)
        rows.push_back({m.serial, m.diameter, m.first, m.last, m.lastRead});
    {
        // Refilling would otherwise fire the selection handler halfway through. The blocker ends
        // with this scope, so the selectRow below does reach the handler.
        const QSignalBlocker quiet(meters_);
        Fill(meters_, {"Номер", "DN", "Первая запись", "Последняя запись", "Последнее чтение"},
             rows);
    }
    if (!rows.empty()) {
        // The meter chosen before is selected again; if it is gone, or none was chosen, the first
        // row is taken. Either way ChooseMeter runs, so a reload also puts the period back to the
        // meter's default.
        int row = 0;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i][0] == chosen) row = static_cast<int>(i);
        meters_->selectRow(row);
    }
    // Export depends on the intervals last shown, not on whether the store could be opened just
    // now.
    export_->setEnabled(!shown_.empty());
}

// Reached from the selection handler or called with a serial directly. Returns false, with the
// dates and the table as they were, when the store cannot be read.
bool JournalWindow::ChooseMeter(const std::string& serial) {
    try {
        const HistoryStore store(path_, 5000, HistoryStore::Access::Read);
        TDateTime from = 0, to = 0;
        JournalDefaultPeriod(store, serial, from, to);
        from_->setDate(ToQDate(from));
        // The period's end is exclusive, while the field names the last day included: an end at 10
        // May 00:00 is displayed as 9 May. Show adds the day back.
        to_->setDate(ToQDate(to - 1));
    } catch (const HistoryError& e) {
        status_->setText(Q(std::string("Журнал не открыт: ") + e.what()));
        return false;
    }
    for (int r = 0; r < meters_->rowCount(); ++r) {
        if (meters_->item(r, 0) && meters_->item(r, 0)->text().toStdString() == serial &&
            ChosenSerial() != serial) {
            // Needed when the caller names a meter that is not selected yet. Unblocked, the
            // selection would call ChooseMeter again from inside itself. When the handler made the
            // call, the row is already selected and this is not reached.
            const QSignalBlocker quiet(meters_);
            meters_->selectRow(r);
        }
    }
    Show();
    return true;
}

void JournalWindow::Show() {
    const std::string serial = ChosenSerial();
    if (serial.empty()) return;
    JournalQuery q;
    q.serial = serial;
    const auto rows = meters_->selectionModel()->selectedRows();
    // A non-empty serial means that a row is selected, so first() is valid here.
    if (const QTableWidgetItem* dn = meters_->item(rows.first().row(), 1)) {
        q.diameter = dn->text().toStdString();
    }
    q.from = FromQDate(from_->date());
    // Makes the last day count in full: 1 May to 1 May spans one day, not zero. An end one day
    // before the start gives q.to equal to q.from and is refused below.
    q.to = FromQDate(to_->date()) + 1;
    q.step = static_cast<IntervalStep>(step_->currentData().toInt());
    if (q.to <= q.from) {
        status_->setText(QStringLiteral("Конец периода раньше его начала"));
        return;
    }
    // Thousands of hourly bars take the chart many seconds to lay out: hours are shown over
    // two months at most.
    if (q.step == IntervalStep::Hour && q.to - q.from > 62) {
        // Both end days count: 1 July to 31 August is exactly 62 days and passes, while 1 July to
        // 1 September is 63 and stops here. The chart and table shown before stay.
        status_->setText(
            QStringLiteral("По часам - не больше 62 суток: сократите период или "
                           "выберите шаг по суткам"));
        return;
    }
    try {
        const HistoryStore store(path_, 5000, HistoryStore::Access::Read);
        // The page is read in full before any widget changes, so a failed read leaves the previous
        // chart, table and shown_ together.
        const JournalPage page = ReadJournal(store, q);
        chart_->SetSeries(page.chart);
        shown_ = page.intervals;
        Fill(records_, JournalHeadings(), JournalRows(shown_));
        status_->setText(shown_.empty() ? QStringLiteral("Нет записей за этот период")
                                        : QStringLiteral("Интервалов: %1").arg(shown_.size()));
    } catch (const HistoryError& e) {
        status_->setText(Q(std::string("Журнал не открыт: ") + e.what()));
    }
    export_->setEnabled(!shown_.empty());
}

// Writes the intervals last shown, whatever the date fields say by now. An existing file is
// replaced; the result is empty on success, else the text to display.
std::string JournalWindow::ExportCsv(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) WriteHistoryExport(shown_, "csv", out);
    // Closing flushes the buffer, and a write can fail only at that point, so the stream is tested
    // afterwards. A file that could not be opened is caught by the same test.
    out.close();
    if (!out) return "Не удалось записать " + path;
    return {};
}

void JournalWindow::ExportAs() {
    const QString name = QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт в CSV"),
                                                      Q("journal-" + ChosenSerial() + ".csv"),
                                                      QStringLiteral("CSV (*.csv)"));
    // An empty name means the dialog was cancelled; nothing is written and the status stays.
    if (name.isEmpty()) return;
    const std::string error = ExportCsv(name.toStdString());
    if (!error.empty()) {
        QMessageBox::warning(this, QStringLiteral("Экспорт не выполнен"), Q(error));
    } else {
        status_->setText(QStringLiteral("Записано: ") + name);
    }
}

}  // namespace dkf::ui
