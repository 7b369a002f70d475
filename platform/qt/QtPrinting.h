#pragma once
// Installs the printer object and the clipboard on Qt and CUPS; the front ends call it once at
// start, after creating their QGuiApplication (or QApplication).
namespace dkf {
void InstallQtPrinting();
}  // namespace dkf
