/*
 * Draws a gradient water drop from vector paths, once into pixmaps for an icon and again at each
 * paint of the widget, where the name and a caption stand beside it. Both uses go through
 * DrawDrop, which scales the shape to the box it is given, so no picture is stored.
 */
#include "ui/LogoWidget.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace dkf::ui {

namespace {

// A water drop with its tip at the top, filling the given box.
void DrawDrop(QPainter& p, const QRectF& box) {
    const qreal rad = box.width() / 2;
    const qreal cx = box.center().x();
    // The round bottom is a circle as wide as the box, so the tip stands above it only when the
    // box is higher than wide.
    const qreal cy = box.bottom() - rad;
    QPainterPath drop;
    drop.moveTo(cx, box.top());
    drop.cubicTo(cx + rad * 0.4, cy - rad * 1.1, cx + rad, cy - rad * 0.4, cx + rad, cy);
    // The negative sweep runs clockwise, from the right side through the bottom to the left.
    drop.arcTo(QRectF(cx - rad, cy - rad, 2 * rad, 2 * rad), 0, -180);
    drop.cubicTo(cx - rad, cy - rad * 0.4, cx - rad * 0.4, cy - rad * 1.1, cx, box.top());
    QLinearGradient water(box.topLeft(), box.bottomLeft());
    water.setColorAt(0, QColor(120, 190, 255));
    water.setColorAt(1, QColor(20, 90, 200));
    p.setPen(Qt::NoPen);
    p.setBrush(water);
    p.drawPath(drop);
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(QPointF(cx - rad * 0.35, cy - rad * 0.1), rad * 0.18, rad * 0.28);
}

}  // namespace

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 32, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal w = size * 0.7;
        DrawDrop(p, QRectF((size - w) / 2, size * 0.04, w, size * 0.92));
        // Painting must end before the icon takes the pixmap.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

LogoWidget::LogoWidget(QWidget* parent) : QWidget(parent) {}

void LogoWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward, so the one-pixel border lies whole inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QLinearGradient bg(r.topLeft(), r.bottomLeft());
    bg.setColorAt(0, QColor(250, 252, 255));
    bg.setColorAt(1, QColor(214, 230, 245));
    p.setPen(QPen(QColor(40, 80, 140), 1));
    p.setBrush(bg);
    p.drawRoundedRect(r, 6, 6);

    const qreal h = r.height() - 16;
    // In a widget 80 high the drop is 63 high and 44.1 wide, and the text starts at 70.6.
    const QRectF dropBox(r.left() + 12, r.top() + 8, h * 0.7, h);
    DrawDrop(p, dropBox);

    const qreal textLeft = dropBox.right() + 14;
    QFont big = font();
    big.setPixelSize(28);
    big.setBold(true);
    p.setFont(big);
    p.setPen(QColor(20, 60, 130));
    p.drawText(QRectF(textLeft, r.top() + 4, r.right() - textLeft - 4, 36),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("DKF-A"));
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(QColor(40, 80, 140));
    p.drawText(QRectF(textLeft, r.top() + 40, r.right() - textLeft - 4, 24),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("dkfstat · архив расхода воды"));
}

}  // namespace dkf::ui
