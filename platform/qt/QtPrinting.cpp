#include "platform/qt/QtPrinting.h"

#include <QCoreApplication>
#include <memory>

#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtPrinter.h"

namespace dkf {

void InstallQtPrinting() {
    InstallPrinter(std::make_shared<QtPrinter>());
    InstallClipboard(std::make_shared<QtClipboard>());
    // Back to the built-in ones when the application object goes, before Qt is torn down.
    qAddPostRoutine([] {
        InstallPrinter(nullptr);
        InstallClipboard(nullptr);
    });
}

}  // namespace dkf
