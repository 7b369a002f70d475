#include "ui/GroupFrame.h"

#include <QPainter>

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
    const int x = 8;
    const int w = fm.horizontalAdvance(caption_);
    p.fillRect(QRect(x, 0, w, fm.height()), color_);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(QRect(x, 0, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, caption_);
}

}  // namespace dkf::ui
