/*
 * Shows a series as a chart with a note on gaps and a button that saves it to a file. SetSeries
 * keeps a copy of the series and rebuilds the chart, the note and the button state from it. Saving
 * draws from that copy, not from the view, so the file holds the series last set. The panel can
 * sit inside another widget or open as a window of its own.
 */
#include "ui/ChartPanel.h"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "chart/ChartDrawing.h"

namespace dkf::ui {

ChartPanel::ChartPanel(QWidget* parent) : QWidget(parent) {
    view_ = new QChartView(this);
    view_->setObjectName(QStringLiteral("chartView"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setMinimumSize(480, 260);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("chartNote"));
    save_ = new QPushButton(QStringLiteral("Сохранить график…"), this);
    save_->setObjectName(QStringLiteral("chartSave"));
    connect(save_, &QPushButton::clicked, this, [this] { SaveAs(); });
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(note_, 1);
    bottom->addWidget(save_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_, 1);
    layout->addLayout(bottom);
    // An empty series puts the note and the disabled button in place before the first real one
    // arrives.
    SetSeries(ChartSeries{});
}

void ChartPanel::SetSeries(const ChartSeries& s) {
    series_ = s;
    // setChart hands the previous chart back to the caller, so it is fetched first and deleted
    // only once the view has let go of it.
    QChart* old = view_->chart();
    view_->setChart(MakeChart(s));
    delete old;
    const auto missing = std::count_if(s.bins.begin(), s.bins.end(),
                                       [](const ChartSlot& slot) { return slot.missing; });
    // Tested before the gaps, so a series with no values in either direction gets this note even
    // when all its slots are missing. With values and 3 of 24 slots missing, the note counts 3 of
    // 24.
    if (!s.hasForward && !s.hasReverse) {
        note_->setText(QStringLiteral("Нет записей за этот период"));
    } else if (missing > 0) {
        note_->setText(
            QStringLiteral("Нет данных: %1 из %2 (заштрихованы)").arg(missing).arg(s.bins.size()));
    } else {
        note_->clear();
    }
    save_->setEnabled(s.hasForward || s.hasReverse);
}

// Returns an empty string on success and the error text on ChartFileError; other exceptions pass
// through to the caller.
std::string ChartPanel::SaveTo(const std::string& path) const {
    try {
        SaveChart(series_, path);
        return {};
    } catch (const ChartFileError& e) {
        return e.what();
    }
}

void ChartPanel::SaveAs() {
    const QString png = QStringLiteral("PNG (*.png)");
    const QString svg = QStringLiteral("SVG (*.svg)");
    const QString pdf = QStringLiteral("PDF (*.pdf)");
    QString filter = png;
    QString name = QFileDialog::getSaveFileName(
        this, QStringLiteral("Сохранить график"),
        QStringLiteral("chart-%1.png").arg(QString::fromStdString(series_.serial)),
        png + QStringLiteral(";;") + svg + QStringLiteral(";;") + pdf, &filter);
    // An empty name means the dialog was cancelled.
    if (name.isEmpty()) return;
    // A name typed without an extension takes the chosen type's.
    if (ChartFileFormat(name.toStdString()).empty()) {
        // The dialog writes the chosen type back into filter, so "day" with SVG chosen becomes
        // "day.svg".
        name += filter == svg   ? QStringLiteral(".svg")
                : filter == pdf ? QStringLiteral(".pdf")
                                : QStringLiteral(".png");
    }
    const std::string error = SaveTo(name.toStdString());
    if (!error.empty()) {
        QMessageBox::warning(this, QStringLiteral("График не сохранен"),
                             QString::fromStdString(error));
    }
}

// The panel deletes itself when closed, and a non-null owner deletes it too, so the returned
// pointer must not be used after either.
ChartPanel* ShowChartWindow(const ChartSeries& s, QWidget* owner) {
    auto* panel = new ChartPanel(owner);
    panel->setObjectName(QStringLiteral("chartWindow"));
    // Without this flag a panel with an owner would be drawn inside it rather than as a separate
    // window.
    panel->setWindowFlag(Qt::Window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(QString::fromStdString(s.title));
    panel->SetSeries(s);
    panel->resize(900, 480);
    panel->show();
    return panel;
}

}  // namespace dkf::ui
