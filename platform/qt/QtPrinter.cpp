/*
 * Draws a report with a QPainter into a QPdfWriter, whose device is a QSaveFile for an output file
 * or a memory buffer for CUPS. BeginDoc builds that chain from the device up, TextOut and NewPage
 * draw through it, and EndDoc takes it down and commits the file or submits the buffer. A set
 * painter_ marks a document as open: the printer and output file cannot be changed then, and
 * drawing is refused without it.
 */
#include "platform/qt/QtPrinter.h"

#include <QBuffer>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>

#include "platform/qt/CupsPrinting.h"

namespace dkf {

QtPrinter::QtPrinter() = default;

QtPrinter::~QtPrinter() {
    Abort();
}

std::vector<std::string> QtPrinter::Printers() {
    std::vector<std::string> names;
    for (const QString& n : QPrinterInfo::availablePrinterNames()) names.push_back(n.toStdString());
    return names;
}

void QtPrinter::CheckIdle() const {
    if (painter_) throw EPrinter(kPrintingInProgress);
}

void QtPrinter::SetPrinterIndex(int index) {
    CheckIdle();
    // Picks the default printer. If there is none the name is empty, which TargetSurface refuses
    // unless an output file is set.
    if (index == -1) {
        bound_ = QPrinterInfo::defaultPrinterName().toStdString();
        return;
    }
    const std::vector<std::string> names = Printers();
    if (index < 0 || index >= static_cast<int>(names.size()))
        throw EPrinter(kPrinterIndexOutOfRange);
    // The name is kept rather than the index, so a printer list that changes later does not move
    // the choice.
    bound_ = names[static_cast<size_t>(index)];
}

void QtPrinter::SetOutputFile(const std::string& path) {
    CheckIdle();
    outputFile_ = path;
}

QtPrinter::Surface QtPrinter::TargetSurface() {
    if (!outputFile_.empty()) {
        return {QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()),
                kPdfResolution};
    }
    if (bound_.empty()) throw EPrinter(kNoDefaultPrinter);
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(bound_));
    if (info.isNull()) throw EPrinter(kPrinterNotValid);
    // The printer's own paper, margins (the origin is the printable area) and resolution.
    QPrinter printer(info, QPrinter::HighResolution);
    if (!printer.isValid()) throw EPrinter(kPrinterNotValid);
    return {printer.pageLayout(), printer.resolution()};
}

int QtPrinter::LogPixelsX() {
    return TargetSurface().resolution;
}
int QtPrinter::LogPixelsY() {
    return TargetSurface().resolution;
}

void QtPrinter::BeginDoc() {
    CheckIdle();
    // Asked for before any member changes, so a missing or invalid printer throws without leaving
    // a half-built document.
    const Surface surface = TargetSurface();
    if (!outputFile_.empty()) {
        auto file = std::make_unique<QSaveFile>(QString::fromStdString(outputFile_));
        if (!file->open(QIODevice::WriteOnly))
            throw EPrinter("Cannot create the file " + outputFile_ + ": " +
                           file->errorString().toStdString());
        device_ = std::move(file);
        jobPrinter_.clear();
    } else {
        jobData_.clear();
        // The buffer writes straight into jobData_, which must therefore outlive both the buffer
        // and the writer.
        auto buffer = std::make_unique<QBuffer>(&jobData_);
        buffer->open(QIODevice::WriteOnly);
        device_ = std::move(buffer);
        jobPrinter_ = bound_;
    }
    writer_ = std::make_unique<QPdfWriter>(device_.get());
    writer_->setCreator(QStringLiteral("dkfstat"));
    writer_->setTitle(QString::fromStdString(title_));
    writer_->setResolution(surface.resolution);
    QPageLayout layout = surface.layout;
    if (landscape_) layout.setOrientation(QPageLayout::Landscape);
    writer_->setPageLayout(layout);
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(writer_.get())) {
        Close();
        throw EPrinter(kPrinterNotValid);
    }
    painter->setPen(Qt::black);
    painter_ = std::move(painter);
    ApplyFont();
}

void QtPrinter::NewPage() {
    if (!painter_) throw EPrinter("Printer is not currently printing");
    writer_->newPage();
}

void QtPrinter::Close() {
    // The painter draws on the writer and the writer writes to the device, so each is released
    // before the one it uses. With nothing open, all three pointers are null and the call has no
    // effect on them.
    if (painter_ && painter_->isActive()) painter_->end();
    painter_.reset();
    writer_.reset();
    device_.reset();  // a QSaveFile not committed leaves the target untouched
    jobData_.clear();
    jobPrinter_.clear();
}

void QtPrinter::EndDoc() {
    if (!painter_) throw EPrinter("Printer is not currently printing");
    // Ending the painter completes the PDF; only after that does the device hold the whole
    // document to commit or submit.
    painter_->end();
    painter_.reset();
    writer_.reset();
    if (auto* file = dynamic_cast<QSaveFile*>(device_.get())) {
        const bool committed = file->commit();
        const std::string why = file->errorString().toStdString();
        Close();
        if (!committed) throw EPrinter("Cannot write the file " + outputFile_ + ": " + why);
        return;
    }
    // Close clears both members, so they are copied first. Closing before the submission leaves
    // the printer idle even when CUPS refuses the job.
    const QByteArray data = jobData_;
    const std::string printer = jobPrinter_;
    Close();
    CupsSubmitPdf(printer, title_, data.constData(), static_cast<std::size_t>(data.size()));
}

void QtPrinter::Abort() {
    Close();
}

void QtPrinter::SetFont(const TFont& font) {
    // Remembered even with no document open, because BeginDoc applies it to each new painter.
    font_ = font;
    if (painter_) ApplyFont();
}

void QtPrinter::ApplyFont() {
    QFont f(QString::fromStdString(font_.Name));
    f.setStyleHint(QFont::TypeWriter);
    f.setPointSizeF(FontPointSize(font_));
    f.setBold(font_.Bold);
    painter_->setFont(f);
}

void QtPrinter::TextOut(int x, int y, const std::string& text) {
    if (!painter_) throw EPrinter("Printer is not currently printing");
    // (x, y) is the top-left corner of the text; Qt draws from the baseline.
    painter_->drawText(x, y + painter_->fontMetrics().ascent(), QString::fromStdString(text));
}

bool QtPrinter::MakeSystemDefault(const std::string& name) {
    return CupsSetUserDefault(name);
}

}  // namespace dkf
