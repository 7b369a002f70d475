#include "ui/DropDownCombo.h"

#include <QPointer>

namespace dkf::ui {

void DropDownCombo::showPopup() {
    if (beforePopup_) {
        // The handler pumps events; the box may be gone or disabled when it returns.
        QPointer<DropDownCombo> self(this);
        beforePopup_();
        if (!self || !isEnabled() || !isVisible()) return;
    }
    QComboBox::showPopup();
}

}  // namespace dkf::ui
