#pragma once
// A group box drawn as the layout wants it: its own colour over the whole box, an etched frame
// and the caption exactly as written (leading blanks move it to the right).
#include <QColor>
#include <QString>
#include <QWidget>

namespace dkf::ui {

class GroupFrame : public QWidget {
    Q_OBJECT
public:
    explicit GroupFrame(QWidget* parent = nullptr);
    void SetCaption(const QString& caption);
    const QString& Caption() const { return caption_; }
    void SetColor(const QColor& c);
    const QColor& Color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QColor color_;
};

}  // namespace dkf::ui
