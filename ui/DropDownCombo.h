#pragma once
// A combo box that tells before its list opens, so that the list can be refilled first.
#include <QComboBox>
#include <functional>

namespace dkf::ui {

class DropDownCombo : public QComboBox {
    Q_OBJECT
public:
    explicit DropDownCombo(QWidget* parent = nullptr) : QComboBox(parent) {}
    void SetBeforePopup(std::function<void()> fn) { beforePopup_ = std::move(fn); }
    void showPopup() override;

private:
    std::function<void()> beforePopup_;
};

}  // namespace dkf::ui
