/*
 * Turns a worked-out chart series into a Qt Charts widget and renders that widget into an image or
 * document file. The drawing step fills two bar series of equal layout, one with volumes and one
 * with hatches for unknown ones, then fits the axes around them. The file step builds its chart
 * the same way, lays it out in a private scene, and paints the scene through the painter of the
 * wanted format. It ends by looking at the file on disk, and failures are thrown as
 * ChartFileError.
 */
#include "chart/ChartDrawing.h"

#include <QApplication>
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
#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace dkf {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

QChart* MakeChart(const ChartSeries& s) {
    auto chart = std::make_unique<QChart>();
    chart->setTitle(Q(s.title));
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);

    // The top leaves 5 % of headroom: a largest volume of 40 gives 42. With no volume above zero
    // it is 1.0, since a top of 0 would leave the axis without a range and the hatches without
    // height, and the tests for "greater than 0" below would miss them.
    const double top = s.maxVolume > 0 ? s.maxVolume * 1.05 : 1.0;
    const int n = static_cast<int>(s.bins.size());

    // Each flow's bar and, behind it at the same place, a hatched one of the full height where
    // that flow's volume is not known: drawn first, so that the flows' bars lie over them.
    auto* gaps = new QBarSeries;
    auto* flows = new QBarSeries;
    // Both series need the same width and the same order of sets, or a hatch would not stand where
    // its flow's bar would be.
    gaps->setBarWidth(0.8);
    flows->setBarWidth(0.8);
    std::vector<QBarSet*> hatches;
    const auto addFlow = [&](bool direct) {
        const QColor color = direct ? QColor(31, 119, 180) : QColor(255, 127, 14);
        auto* set =
            new QBarSet(direct ? QStringLiteral("прямой поток") : QStringLiteral("обратный поток"));
        set->setColor(color);
        set->setBorderColor(color);
        auto* hatch = new QBarSet(direct ? QStringLiteral("прямой: нет данных")
                                         : QStringLiteral("обратный: нет данных"));
        hatch->setBrush(QBrush(color, Qt::BDiagPattern));
        hatch->setBorderColor(color);
        // Both sets get one value per bin, so index i means bin i in either. A known 3.5 puts 3.5
        // in the bar and 0 in the hatch; an unknown volume puts 0 in the bar and the full top in
        // the hatch. A known 0 leaves both at 0, which keeps a dry hour apart from a missing one.
        for (const ChartSlot& slot : s.bins) {
            const std::optional<double>& v = direct ? slot.forward : slot.reverse;
            set->append(v.value_or(0.0));
            hatch->append(v ? 0.0 : top);
        }
        flows->append(set);
        gaps->append(hatch);
        // Kept for the legend and the final height; the series owns the set once it is appended.
        hatches.push_back(hatch);
    };
    if (s.hasForward) addFlow(true);
    if (s.hasReverse) addFlow(false);

    chart->addSeries(gaps);
    chart->addSeries(flows);
    // Only the gaps there are are named.
    const QList<QLegendMarker*> markers = chart->legend()->markers(gaps);
    // A bar series has one legend marker per set, in the order of the sets, so marker k belongs to
    // hatch k.
    for (int k = 0; k < markers.size() && k < static_cast<int>(hatches.size()); ++k) {
        const QBarSet* hatch = hatches[static_cast<size_t>(k)];
        bool any = false;
        for (int i = 0; i < hatch->count(); ++i) any = any || hatch->at(i) > 0;
        markers[k]->setVisible(any);
    }

    auto* x = new QCategoryAxis;
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionCenter);
    // Bar i is centred on x = i and its place runs from i - 0.5 to i + 0.5, so 24 bins need -0.5
    // to 23.5. With no bins the range still has a width of one.
    x->setRange(-0.5, std::max(n, 1) - 0.5);
    // A category is given by its upper end and starts where the one before ended: a label whose
    // last bin is 23 ends at 23.5. QCategoryAxis ignores a repeated text or an end that does not
    // grow, so labels must come in order and differ.
    for (const ChartLabel& label : s.labels) x->append(Q(label.text), label.last + 0.5);
    // Many labels would overlap: every one is kept but turned upright.
    if (s.labels.size() > 16) x->setLabelsAngle(-90);
    x->setGridLineVisible(false);
    auto* y = new QValueAxis;
    y->setRange(0, top);
    y->setTitleText(QStringLiteral("м3"));
    // Rounds the range set above to even ticks, so it has to follow setRange and come before the
    // hatches are stretched.
    y->applyNiceNumbers();
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* series :
         {static_cast<QAbstractSeries*>(gaps), static_cast<QAbstractSeries*>(flows)}) {
        // A series can be attached to an axis after both have been added to the chart, hence this
        // loop comes last.
        series->attachAxis(x);
        series->attachAxis(y);
    }
    // Nice numbers can raise the top: the hatches reach it.
    for (QBarSet* hatch : hatches)
        for (int i = 0; i < n; ++i)
            if (hatch->at(i) > 0) hatch->replace(i, y->max());
    return chart.release();
}

void SaveChart(const ChartSeries& s, const std::string& path, int width, int height) {
    const std::string format = ChartFileFormat(path);
    if (format.empty())
        throw ChartFileError("a chart file is named .png, .svg or .pdf, not '" + path + "'");
    // A plain QCoreApplication fails this cast just as a missing one does.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw ChartFileError("a chart is drawn inside a QApplication: none was made");
    // A chart of its own in a scene of its own, at the size asked, whatever a window shows.
    QGraphicsScene scene;
    QChart& chart = *MakeChart(s);
    scene.addItem(&chart);  // the scene owns it
    chart.setGeometry(0, 0, width, height);
    // Layout is normally done later by the event loop. Here it is forced, and pending events are
    // run, so that the chart has its final geometry before it is rendered; other events waiting in
    // the program are handled then too.
    if (chart.layout()) chart.layout()->activate();
    QCoreApplication::processEvents();
    const QRectF area(0, 0, width, height);
    scene.setSceneRect(area);

    bool written = true;
    const QString file = Q(path);
    if (format == "png") {
        QImage image(width, height, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so the background has to be painted first.
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image is saved.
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
        // begin() fails when the file cannot be opened, and end() finishes the document, so both
        // results count.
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
            // The viewport is the page inside its margins. A4 landscape leaves about 277 by 190
            // mm; a chart of 1200 by 600 is limited by the width and comes out about 277 by 138
            // mm.
            const QRect page = painter.viewport();
            // The chart's proportions on the page, as large as it fits.
            const double scale =
                std::min(page.width() / area.width(), page.height() / area.height());
            const QRectF target(0, 0, area.width() * scale, area.height() * scale);
            scene.render(&painter, target, area);
            written = painter.end();
        }
    }
    std::error_code ec;
    // A painter can report success although nothing reached the disk, so an absent or empty file
    // counts as a failure too. The size is read before ec is tested, because that call sets it.
    if (!written || std::filesystem::file_size(path, ec) == 0 || ec) {
        throw ChartFileError("cannot write the chart into " + path +
                             " (check the folder exists and may be written)");
    }
}

}  // namespace dkf
