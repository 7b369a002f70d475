/*
 * Imitates a printer in memory and keeps what was sent to it. BeginDoc copies the target, title
 * and resolution into a new entry at the back of documents_; NewPage, SetFont and TextOut extend
 * that entry until EndDoc or Abort closes it. CheckIdle, CheckTarget and Current throw before
 * anything is changed, so a refused call leaves no trace in calls_.
 */
#include "platform/RecordingPrinter.h"

#include <algorithm>

namespace dkf {

TRecordingPrinter::TRecordingPrinter(std::vector<std::string> names, int systemDefault, int dpiX,
                                     int dpiY)
    : names_(std::move(names)), systemDefault_(systemDefault), dpiX_(dpiX), dpiY_(dpiY) {}

void TRecordingPrinter::SetInstalled(std::vector<std::string> names, int systemDefault) {
    names_ = std::move(names);
    // bound_ is left alone: if its printer is not in the new list, CheckTarget reports
    // kPrinterNotValid unless an output file is set.
    systemDefault_ = systemDefault;
}

void TRecordingPrinter::SetResolution(int dpiX, int dpiY) {
    dpiX_ = dpiX;
    dpiY_ = dpiY;
}

std::string TRecordingPrinter::SystemDefault() const {
    // The index is stored unchecked, so it is tested here: with two printers, -1 and 2 both mean
    // no default.
    if (systemDefault_ < 0 || systemDefault_ >= static_cast<int>(names_.size())) return {};
    return names_[static_cast<size_t>(systemDefault_)];
}

void TRecordingPrinter::ClearRecord() {
    documents_.clear();
    calls_.clear();
}

std::vector<std::string> TRecordingPrinter::Printers() {
    return names_;
}

void TRecordingPrinter::CheckIdle() const {
    if (printing_) throw EPrinter(kPrintingInProgress);
}

void TRecordingPrinter::SetPrinterIndex(int index) {
    CheckIdle();
    if (index < -1 || index >= static_cast<int>(names_.size()))
        throw EPrinter(kPrinterIndexOutOfRange);
    // Keeps the name rather than the index, so a later change of the list or the default does not
    // rebind. Without a default, -1 binds an empty name, which CheckTarget refuses later.
    bound_ = index == -1 ? SystemDefault() : names_[static_cast<size_t>(index)];
    calls_.push_back("Bind " + bound_);
}

std::string TRecordingPrinter::PrinterName() {
    return bound_;
}

void TRecordingPrinter::SetOutputFile(const std::string& path) {
    CheckIdle();
    outputFile_ = path;
    calls_.push_back("OutputFile " + path);
}

std::string TRecordingPrinter::OutputFile() {
    return outputFile_;
}

void TRecordingPrinter::CheckTarget() const {
    // A file needs no printer, so the binding is not looked at while a path is set.
    if (!outputFile_.empty()) return;
    if (bound_.empty()) throw EPrinter(kNoDefaultPrinter);
    if (std::find(names_.begin(), names_.end(), bound_) == names_.end())
        throw EPrinter(kPrinterNotValid);
}

int TRecordingPrinter::LogPixelsX() {
    CheckTarget();
    return dpiX_;
}

int TRecordingPrinter::LogPixelsY() {
    CheckTarget();
    return dpiY_;
}

TRecordingPrinter::Document& TRecordingPrinter::Current() {
    if (!printing_) throw EPrinter("Printer is not currently printing");
    return documents_.back();
}

void TRecordingPrinter::BeginDoc() {
    CheckIdle();
    CheckTarget();
    Document d;
    d.printer = outputFile_.empty() ? bound_ : std::string();
    d.outputFile = outputFile_;
    d.title = title_;
    d.dpiX = dpiX_;
    d.dpiY = dpiY_;
    // The first page exists from the start, so TextOut has a page before any NewPage; two NewPage
    // calls make three pages.
    d.pages.emplace_back();
    documents_.push_back(std::move(d));
    printing_ = true;
    calls_.push_back("BeginDoc");
}

void TRecordingPrinter::NewPage() {
    Current().pages.emplace_back();
    calls_.push_back("NewPage");
}

void TRecordingPrinter::EndDoc() {
    Current().ended = true;
    printing_ = false;
    calls_.push_back("EndDoc");
}

void TRecordingPrinter::Abort() {
    // Without this test Current() would throw when no document is open.
    if (!printing_) return;
    Current().aborted = true;
    printing_ = false;
    calls_.push_back("Abort");
}

void TRecordingPrinter::SetFont(const TFont& font) {
    // A font set between documents is logged in calls_ but does not carry over into the next
    // document's fonts.
    if (printing_) documents_.back().fonts.push_back(font);
    calls_.push_back("SetFont");
}

void TRecordingPrinter::TextOut(int x, int y, const std::string& text) {
    Current().pages.back().push_back(PlacedText{x, y, text});
    calls_.push_back("TextOut");
}

bool TRecordingPrinter::MakeSystemDefault(const std::string& name) {
    const auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) return false;
    // Takes effect at the next SetPrinterIndex(-1); the printer bound now stays bound.
    systemDefault_ = static_cast<int>(it - names_.begin());
    calls_.push_back("MakeDefault " + name);
    return true;
}

}  // namespace dkf
