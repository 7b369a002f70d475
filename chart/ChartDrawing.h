#pragma once
// The consumption chart drawn with Qt Charts: for the window and for files (PNG, SVG, PDF),
// the latter without any display.
#include <QtGlobal>
#include <string>

#include "chart/ChartSeries.h"

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace dkf {

// Bars of each flow shown; bins without a volume are hatched columns of the chart's full height,
// so that a missing hour or day is never taken for one without water.
QChart* MakeChart(const ChartSeries& s);  // the caller owns it

// Draws the chart into the file, the format by its extension. A Qt application object must
// exist (QApplication: the chart is a graphics widget). Throws ChartFileError.
void SaveChart(const ChartSeries& s, const std::string& path, int width = 1200, int height = 600);

}  // namespace dkf
