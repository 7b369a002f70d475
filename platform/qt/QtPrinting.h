#pragma once
// The printer object and the clipboard on Qt and CUPS. The front ends make them once at start,
// after creating their QGuiApplication (or QApplication), and drop them before it goes.
#include <memory>

#include "platform/Clipboard.h"
#include "platform/Printer.h"

namespace dkf {
std::shared_ptr<TPrinter> MakeQtPrinter();
std::shared_ptr<TClipboard> MakeQtClipboard();
}  // namespace dkf
