#include "platform/qt/QtPrinting.h"

#include <memory>

#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtPrinter.h"

namespace dkf {

void InstallQtPrinting() {
    InstallPrinter(std::make_shared<QtPrinter>());
    InstallClipboard(std::make_shared<QtClipboard>());
}

}  // namespace dkf
