#include "ui/GroupFrame.h"

#include <QPainter>
#include <algorithm>

namespace dkf::ui {

GroupFrame::GroupFrame(QWidget* parent) : QWidget(parent) {}

void GroupFrame::SetCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    update();
}

void GroupFrame::SetColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    update();
}

void GroupFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), color_);
    const QFontMetrics fm(font());
    const int top = fm.height() / 2;
    // Etched frame: a dark line with a light one beside it.
    const QRect frame(0, top, width() - 2, height() - top - 2);
    p.setPen(color_.darker(160));
    p.drawRect(frame);
    p.setPen(color_.lighter(160));
    p.drawRect(frame.translated(1, 1));
    if (caption_.isEmpty()) return;
    // A caption wider than the frame's room (the substitute of Tahoma runs wider) starts further
    // left, and is narrowed if it still does not fit: it is never cut.
    const int room = width() - 4;
    QFont f = font();
    int w = fm.horizontalAdvance(caption_);
    if (w > room - 2) {
        f.setStretch(std::max(70, 100 * (room - 2) / std::max(1, w)));
        p.setFont(f);
        w = QFontMetrics(f).horizontalAdvance(caption_);
    }
    const int x = std::max(2, std::min(8, room - w));
    p.fillRect(QRect(x, 0, w, fm.height()), color_);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(x, 0, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, caption_);
}

}  // namespace dkf::ui
