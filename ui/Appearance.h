#pragma once
// How the controls' colours and fonts look on Qt: system colours map to the palette, the
// Windows font names to metric-compatible fonts that Debian ships.
#include <QColor>
#include <QFont>
#include <QString>
#include <string>

#include "platform/Controls.h"

namespace dkf::ui {

QColor ToQColor(TColor c);
QFont ToQFont(const TFont& f);
inline QString ToQString(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string ToStdString(const QString& s) {
    return s.toStdString();
}

}  // namespace dkf::ui
