#pragma once
// An up-down spinner: two arrow buttons, nothing else. The position lives in the control; the
// widget only reports presses and releases of its arrows.
#include <QWidget>

class QToolButton;

namespace dkf::ui {

class UpDownWidget : public QWidget {
    Q_OBJECT
public:
    explicit UpDownWidget(QWidget* parent = nullptr);
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

signals:
    void ArrowPressed(bool up);
    void ArrowReleased();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* up_;
    QToolButton* down_;
};

}  // namespace dkf::ui
