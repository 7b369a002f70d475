#include "chart/ChartDrawing.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSvgGenerator>
#include <QValueAxis>
#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <memory>

namespace dkf {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QChart* MakeChart(const ChartSeries& s) {
    auto chart = std::make_unique<QChart>();
    chart->setTitle(Q(s.title));
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);

    const double top = s.maxVolume > 0 ? s.maxVolume * 1.05 : 1.0;
    const int n = static_cast<int>(s.bins.size());

    // The hatched columns first: the flows' bars are drawn over them.
    auto* gaps = new QBarSeries;
    gaps->setBarWidth(1.0);
    auto* missing = new QBarSet(QStringLiteral("нет данных"));
    missing->setColor(QColor(150, 150, 150));
    missing->setBorderColor(QColor(150, 150, 150));
    QBrush hatch(QColor(150, 150, 150), Qt::BDiagPattern);
    missing->setBrush(hatch);
    bool anyMissing = false;
    for (const ChartSlot& slot : s.bins) {
        missing->append(slot.missing ? top : 0.0);
        anyMissing = anyMissing || slot.missing;
    }
    gaps->append(missing);

    auto* flows = new QBarSeries;
    flows->setBarWidth(0.8);
    const auto addFlow = [&](bool direct) {
        auto* set = new QBarSet(direct ? QStringLiteral("прямой поток")
                                       : QStringLiteral("обратный поток"));
        set->setColor(direct ? QColor(31, 119, 180) : QColor(255, 127, 14));
        set->setBorderColor(set->color());
        for (const ChartSlot& slot : s.bins) {
            const std::optional<double>& v = direct ? slot.forward : slot.reverse;
            set->append(v.value_or(0.0));
        }
        flows->append(set);
    };
    if (s.hasForward) addFlow(true);
    if (s.hasReverse) addFlow(false);

    chart->addSeries(gaps);
    chart->addSeries(flows);
    // Only a chart with gaps names them; an empty one names nothing.
    if (!anyMissing) chart->legend()->markers(gaps).first()->setVisible(false);

    auto* x = new QCategoryAxis;
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    x->setRange(-0.5, std::max(n, 1) - 0.5);
    for (const ChartLabel& label : s.labels) x->append(Q(label.text), label.last + 0.5);
    // Many labels would overlap: every one is kept but turned upright.
    if (s.labels.size() > 16) x->setLabelsAngle(-90);
    x->setGridLineVisible(false);
    auto* y = new QValueAxis;
    y->setRange(0, top);
    y->setTitleText(QStringLiteral("м3"));
    y->applyNiceNumbers();
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(gaps),
                                    static_cast<QAbstractSeries*>(flows)}) {
        series->attachAxis(x);
        series->attachAxis(y);
    }
    // Nice numbers may lower nothing but can raise the top: the hatch reaches it.
    for (int i = 0; i < n; ++i)
        if (s.bins[static_cast<size_t>(i)].missing) missing->replace(i, y->max());
    return chart.release();
}

void SaveChart(const ChartSeries& s, const std::string& path, int width, int height) {
    const std::string format = ChartFileFormat(path);
    if (format.empty())
        throw ChartFileError("a chart file is named .png, .svg or .pdf, not '" + path + "'");
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw ChartFileError("a chart is drawn inside a QApplication: none was made");
    // A chart of its own in a scene of its own, at the size asked, whatever a window shows.
    QGraphicsScene scene;
    QChart& chart = *MakeChart(s);
    scene.addItem(&chart);  // the scene owns it
    chart.setGeometry(0, 0, width, height);
    if (chart.layout()) chart.layout()->activate();
    QCoreApplication::processEvents();
    const QRectF area(0, 0, width, height);
    scene.setSceneRect(area);

    bool written = true;
    const QString file = Q(path);
    if (format == "png") {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            scene.render(&painter, area, area);
        }
        written = image.save(file, "PNG");
    } else if (format == "svg") {
        QSvgGenerator svg;
        svg.setFileName(file);
        svg.setSize(QSize(width, height));
        svg.setViewBox(area);
        svg.setTitle(chart.title());
        QPainter painter;
        written = painter.begin(&svg);
        if (written) {
            scene.render(&painter, area, area);
            written = painter.end();
        }
    } else {
        QPdfWriter pdf(file);
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                      QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
        pdf.setTitle(chart.title());
        QPainter painter;
        written = painter.begin(&pdf);
        if (written) {
            const QRect page = painter.viewport();
            // The chart's proportions on the page, as large as it fits.
            const double scale = std::min(page.width() / area.width(), page.height() / area.height());
            const QRectF target(0, 0, area.width() * scale, area.height() * scale);
            scene.render(&painter, target, area);
            written = painter.end();
        }
    }
    std::error_code ec;
    if (!written || std::filesystem::file_size(path, ec) == 0 || ec) {
        throw ChartFileError("cannot write the chart into " + path +
                             " (check the folder exists and may be written)");
    }
}

}  // namespace dkf
