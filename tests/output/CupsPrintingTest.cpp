// Printer choice and report printing against a real CUPS server started for this test program.
#include <gtest/gtest.h>

#include <QPrinterInfo>
#include <fstream>
#include <memory>
#include <sstream>

#include "CupsServer.h"
#include "OutputForm.h"
#include "QtTestApp.h"
#include "ReportFixtures.h"
#include "platform/qt/CupsPrinting.h"
#include "platform/qt/QtPrinting.h"

namespace dkf {
namespace {

using test::MakeResult;
using test::ReadoutCase;

// The name is 4 + 116 = 120 characters long, so the equality checks below fail if any step between
// the printer list and CUPS shortens it.
const std::string kLongName = "dkf_" + std::string(116, 'L');  // CUPS allows up to 127

class CupsPrinting : public dkftest::OutputForm {
protected:
    // The server comes first because its constructor changes CUPS_SERVER and HOME for the whole
    // process, and Qt has to start with those values in place. A failed start or queue is kept as
    // text rather than asserted, so that SetUp can skip each test with the reason.
    static void SetUpTestSuite() {
        server_ = std::make_unique<dkftest::CupsServer>();
        if (server_->failure().empty()) {
            for (const std::string& q : {std::string("alpha"), std::string("beta"), kLongName})
                if (!server_->addQueue(q)) queueFailure_ = "lpadmin could not add " + q;
        }
        dkftest::QtApp::Start();
    }
    // The reverse of the start order: Qt goes while the server it talks to still runs, then the
    // server's destructor stops cupsd and deletes its directory.
    static void TearDownTestSuite() {
        dkftest::QtApp::Stop();
        server_.reset();
    }
    // Runs before SetUp, so the Qt printer object and the window are built even for a test that is
    // then skipped.
    CupsPrinting() : OutputForm(MakeQtPrinter()) {}
    void SetUp() override {
        if (!server_->failure().empty()) GTEST_SKIP() << server_->failure();
        if (!queueFailure_.empty()) GTEST_SKIP() << queueFailure_;
    }
    dkftest::CupsServer& server() { return *server_; }

    // Looks in the list as it stands and gives -1 for a name that is absent; Choose enters the box
    // before it asks.
    int IndexOf(const std::string& name) {
        const auto& items = form().printerall.Items();
        const auto it = std::find(items.begin(), items.end(), name);
        return it == items.end() ? -1 : static_cast<int>(it - items.begin());
    }
    // A missing name ends this helper only, because ASSERT_GE returns from the enclosing function;
    // the calling test carries on with the failure recorded.
    void Choose(const std::string& name) {
        form().printerall.UserEnter();
        const int i = IndexOf(name);
        ASSERT_GE(i, 0) << name;
        form().printerall.UserSelect(i);
    }

    // One server serves the whole suite, so jobs and the chosen default carry over from test to
    // test.
    static std::unique_ptr<dkftest::CupsServer> server_;
    static std::string queueFailure_;
};

std::unique_ptr<dkftest::CupsServer> CupsPrinting::server_;
std::string CupsPrinting::queueFailure_;

// A file that cannot be opened gives an empty string, which the callers' comparisons then report.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(CupsPrinting, ChoosingAPrinterMakesItTheUsersDefault) {
    form().printerall.UserEnter();
    const auto& items = form().printerall.Items();
    EXPECT_EQ(items.size(), 3u);
    EXPECT_GE(IndexOf("alpha"), 0);
    EXPECT_GE(IndexOf(kLongName), 0);

    Choose("beta");
    EXPECT_EQ(CupsUserDefault(), "beta");
    EXPECT_EQ(QPrinterInfo::defaultPrinterName().toStdString(), "beta");
    EXPECT_EQ(printerObject().PrinterName(), "beta");
    // The choice must also reach the disk, in the home directory that the server's constructor put
    // into HOME.
    EXPECT_NE(FileText(server().home() + "/.cups/lpoptions").find("Default beta"),
              std::string::npos);

    Choose(kLongName);
    EXPECT_EQ(CupsUserDefault(), kLongName);
    EXPECT_EQ(printerObject().PrinterName(), kLongName);
}

TEST_F(CupsPrinting, ReportIsSubmittedToTheChosenPrinter) {
    Choose("beta");
    Show(ReadoutCase{});
    ClickReport();
    // Stops here on an error, since the wait below would otherwise spend its 30 s on a job that
    // was not sent.
    ASSERT_TRUE(loop().ShownErrors().empty()) << FirstError();
    // The report was placed at the chosen printer's resolution.
    EXPECT_GT(printerObject().LogPixelsX(), 0);
    EXPECT_EQ(form().Edit2.Text(), std::to_string(printerObject().LogPixelsX()));
    EXPECT_EQ(form().Edit3.Text(), std::to_string(printerObject().LogPixelsY()));

    const std::string job = server().waitForJob("beta", 30000);
    ASSERT_FALSE(job.empty()) << "no job reached the queue";
    EXPECT_EQ(FileText(job).rfind("%PDF-", 0), 0u);
    // The queue shows the job under the document name the clipboard holds, not "Untitled".
    const std::string title = FileText(job.substr(0, job.size() - 4) + ".title");
    // Rules out two empty strings passing as equal. The title file is found by swapping the last 4
    // characters, ".pdf", for ".title"; the backend writes it before the PDF gets its final name,
    // so it is complete by now.
    EXPECT_FALSE(clipboard().AsText().empty());
    EXPECT_EQ(title, clipboard().AsText());
    if (dkftest::HaveProgram("pdftotext")) {
        const std::string text = dkftest::CommandOutput("pdftotext -layout '" + job + "' -");
        EXPECT_NE(text.find("О Т Ч Е Т"), std::string::npos);
        EXPECT_NE(text.find("За 31 дн"), std::string::npos);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 2);  // two pages
    }
    // Holds in either test order, because the other test that chooses alpha expects its report to
    // submit nothing.
    EXPECT_EQ(server().jobCount("alpha"), 0);
}

TEST_F(CupsPrinting, StoppedReportSubmitsNothing) {
    Choose("alpha");
    ReadoutResult result = MakeResult({});
    // An empty cell in column 1, row 7 cannot be converted to a number, which stops the report.
    result.table.SetCell(1, 7, "");
    Show(result, " 4711", true);
    // Compared with a count taken beforehand because the server keeps finished jobs for the whole
    // suite.
    const int before = server().jobCount("alpha");
    ClickReport();
    EXPECT_EQ(loop().ShownErrors(),
              (std::vector<std::string>{"'' is not a valid floating point value"}));
    EXPECT_EQ(server().jobCount("alpha"), before);
    EXPECT_FALSE(printerObject().Printing());
}

}  // namespace
}  // namespace dkf
