/*
 * Turns the colour numbers and font descriptions of the controls into Qt's own types. Both
 * conversions keep no state, but system colours are read from the application's palette at each
 * call, so the result follows the palette in force at that moment.
 */
#include "ui/Appearance.h"

#include <QApplication>
#include <QPalette>

namespace dkf::ui {

QColor ToQColor(TColor c) {
    if (IsSystemColor(c)) {
        const QPalette pal = QApplication::palette();
        switch (c) {
            case clHighlight:
                return pal.color(QPalette::Active, QPalette::Highlight);
            case clActiveCaption:
                // The palette has no caption colour; this is the classic light caption blue.
                return QColor(153, 180, 209);
            case clWindow:
                return pal.color(QPalette::Active, QPalette::Base);
            case clWindowText:
                return pal.color(QPalette::Active, QPalette::Text);
            case clBtnFace:
            // A system colour without a case of its own is drawn as the button face.
            default:
                return pal.color(QPalette::Active, QPalette::Button);
        }
    }
    // Red sits in the lowest byte and blue in the third: 0x0000FF gives QColor(255, 0, 0), and
    // 0xFF0000 gives pure blue.
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

QFont ToQFont(const TFont& f) {
    QFont font;
    // The requested name comes first so that a machine that has it uses it.
    if (f.Name == "Courier New") {
        font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                          QStringLiteral("DejaVu Sans Mono")});
        font.setStyleHint(QFont::Monospace);
    } else if (f.Name == "Tahoma") {
        font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                          QStringLiteral("DejaVu Sans")});
        font.setStyleHint(QFont::SansSerif);
    } else {
        font.setFamilies({ToQString(f.Name), QStringLiteral("Liberation Sans")});
    }
    // Qt rejects a pixel size of zero or less, so such heights become 11.
    font.setPixelSize(f.HeightPx > 0 ? f.HeightPx : 11);
    font.setBold(f.Bold);
    return font;
}

}  // namespace dkf::ui
