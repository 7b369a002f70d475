/*
 * Stacks two arrow buttons and turns their presses and releases into two signals, with the
 * direction given only on the press.
 */
#include "ui/UpDownWidget.h"

#include <QToolButton>

namespace dkf::ui {

UpDownWidget::UpDownWidget(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setFocusPolicy(Qt::NoFocus);
        // With auto-repeat a held button would emit pressed and released over and over; without it
        // one hold gives one pair.
        b->setAutoRepeat(false);
    }
    connect(up_, &QToolButton::pressed, this, [this] { emit ArrowPressed(true); });
    connect(down_, &QToolButton::pressed, this, [this] { emit ArrowPressed(false); });
    connect(up_, &QToolButton::released, this, [this] { emit ArrowReleased(); });
    connect(down_, &QToolButton::released, this, [this] { emit ArrowReleased(); });
}

void UpDownWidget::resizeEvent(QResizeEvent*) {
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    // The lower button takes the odd pixel: height 21 splits into 10 and 11.
    down_->setGeometry(0, half, width(), height() - half);
}

}  // namespace dkf::ui
