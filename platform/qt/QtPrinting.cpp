/*
 * Makes the Qt printer and clipboard objects and returns them as shared pointers to their base
 * interfaces.
 */
#include "platform/qt/QtPrinting.h"

#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtPrinter.h"

namespace dkf {

std::shared_ptr<TPrinter> MakeQtPrinter() {
    return std::make_shared<QtPrinter>();
}

std::shared_ptr<TClipboard> MakeQtClipboard() {
    return std::make_shared<QtClipboard>();
}

}  // namespace dkf
