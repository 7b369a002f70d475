#pragma once
// The tool's logo in the top strip, drawn rather than loaded: a water drop and the name.
#include <QIcon>
#include <QWidget>

namespace dkf::ui {

// The drop alone, as the window's icon.
QIcon AppIcon();

class LogoWidget : public QWidget {
    Q_OBJECT
public:
    explicit LogoWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace dkf::ui
