/*
 * Passes plain text between UTF-8 strings and Qt's clipboard, using a member string for both
 * directions while no application object exists.
 */
#include "platform/qt/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace dkf {

void QtClipboard::SetAsText(const std::string& text) {
    if (qGuiApp == nullptr) {
        fallback_ = text;
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::string QtClipboard::AsText() {
    if (qGuiApp == nullptr) return fallback_;
    return QGuiApplication::clipboard()->text().toStdString();
}

}  // namespace dkf
