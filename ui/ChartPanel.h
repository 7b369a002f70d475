#pragma once
// A consumption chart on screen with its Save button: in a window of its own after a readout,
// and inside the journal.
#include <QWidget>

#include "chart/ChartSeries.h"

QT_BEGIN_NAMESPACE
class QChartView;
class QLabel;
class QPushButton;
QT_END_NAMESPACE

namespace dkf::ui {

class ChartPanel : public QWidget {
    Q_OBJECT
public:
    explicit ChartPanel(QWidget* parent = nullptr);

    void SetSeries(const ChartSeries& s);
    const ChartSeries& Series() const { return series_; }
    QChartView* View() const { return view_; }
    // Writes the chart into the file (.png, .svg or .pdf); the error's text, or empty.
    std::string SaveTo(const std::string& path) const;

private:
    void SaveAs();

    ChartSeries series_;
    QChartView* view_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* save_ = nullptr;
};

// The chart in a window of its own, deleted when closed.
ChartPanel* ShowChartWindow(const ChartSeries& s, QWidget* owner);

}  // namespace dkf::ui
