// The window program with --demo: everything an operator does first works against the
// simulated meter, through the widgets.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "UiFixture.h"
#include "sim/Simulator.h"
#include "ui/DemoLine.h"
#include "ui/UpDownWidget.h"

namespace dkf::ui {
namespace {

class DemoTest : public UiFixture {
protected:
    void SetUp() override {
        GuiOptions options;
        options.demo = true;
        options.pdfFile = (std::filesystem::temp_directory_path() /
                           ("dkf-demo-report-" + std::to_string(::getpid()) + ".pdf"))
                              .string();
        options.traceFile = (std::filesystem::temp_directory_path() /
                             ("dkf-demo-trace-" + std::to_string(::getpid()) + ".log"))
                                .string();
        pdf_ = options.pdfFile;
        trace_ = options.traceFile;
        std::filesystem::remove(pdf_);
        std::filesystem::remove(trace_);
        SetUpSession(options);
        // The meter's clock stands where the program's does.
        session().Demo()->Sim().setNow(dkfsim::CivilTime{2024, 3, 15, 10, 20});
    }
    void TearDown() override {
        UiFixture::TearDown();
        std::filesystem::remove(pdf_);
        std::filesystem::remove(trace_);
    }
    void Click(const TButton& b) { QTest::mouseClick(Widget<QPushButton>(b), Qt::LeftButton); }

    std::filesystem::path pdf_, trace_;
};

TEST_F(DemoTest, ConnectReadADayReportToPdfAndDisconnect) {
    // The demo's port heads the list and is chosen.
    ASSERT_FALSE(form().cbPort.Items().empty());
    EXPECT_EQ(form().cbPort.Items().front(), session().Demo()->Port());
    EXPECT_EQ(form().cbPort.Text(), session().Demo()->Port());

    Click(form().btnConnect);  // opens the port and identifies the meter
    EXPECT_TRUE(form().ComPort().Connected());
    EXPECT_TRUE(form().btnDisconnect.Enabled());
    EXPECT_FALSE(form().btnConnect.Enabled());
    EXPECT_EQ(Widget<QLineEdit>(form().nomerdkf)->text(), "20417");
    EXPECT_EQ(Widget<QLineEdit>(form().diameter)->text().trimmed(), "50");
    // --trace logs the identification's traffic: requests out, replies in.
    {
        std::ifstream log(trace_);
        std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(all.find(" > "), std::string::npos) << all;
        EXPECT_NE(all.find(" < "), std::string::npos) << all;
    }

    // The period starts where the meter has data: the first day of the previous month, hour 0.
    ASSERT_EQ(Widget<QLineEdit>(form().den31)->text(), "1");
    ASSERT_EQ(Widget<QLineEdit>(form().mes12)->text(), "2");
    ASSERT_EQ(Widget<QLineEdit>(form().god)->text(), "2024");
    Click(form().ButtonS);  // returns when the readout has ended
    EXPECT_EQ(form().ButtonS.Caption(), "За сутки");
    EXPECT_EQ(form().StringGrid1.Cells(0, 26).rfind("За 24 ч", 0), 0u)
        << form().StringGrid1.Cells(0, 26);
    EXPECT_NE(form().StringGrid1.Cells(2, 26), "");
    // Kept in the demo's own history store, apart from the real meters'.
    EXPECT_EQ(form().e1_DATA.Text(), "В журнал: новых часов 25");
    EXPECT_TRUE(std::filesystem::exists(workDir() / "data/dkfstat/demo-history.sqlite"));

    // The window as the README shows it.
    const QPixmap shot = window().grab();
    EXPECT_TRUE(shot.save(OutputPath("dkfstat-demo.png"), "PNG"));
    if (std::getenv("DKF_UPDATE_SCREENSHOT") != nullptr) {
        EXPECT_TRUE(shot.save(QStringLiteral(DKF_SOURCE_DIR "/docs/screenshot.png"), "PNG"));
    }

    Click(form().Button2);
    std::ifstream file(pdf_, std::ios::binary);
    std::string head(4, '\0');
    ASSERT_TRUE(file.read(head.data(), 4)) << pdf_;
    EXPECT_EQ(head, "%PDF");
    EXPECT_EQ(form().e1_DATA.Text(), "Отчет записан в файл " + pdf_.string());

    Click(form().btnDisconnect);
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_EQ(form().e1_DATA.Text(), "COM_порт закрыт");
    EXPECT_TRUE(form().btnConnect.Enabled());
    EXPECT_TRUE(errors().empty()) << errors().front();
}

// The first "За месяц" of a new user reads the whole previous month, not an empty table.
TEST_F(DemoTest, FirstMonthReadoutIsAWholeMonthOfData) {
    form().Line().SetFastMode(true);
    Click(form().btnConnect);
    ASSERT_TRUE(form().ComPort().Connected());
    EXPECT_EQ(form().cas_poyas.Text(), "0");
    Click(form().ButtonM);
    // February 2024: 29 days, totals in row 31.
    EXPECT_EQ(form().StringGrid1.Cells(0, 31).rfind("За 29 дн", 0), 0u)
        << form().StringGrid1.Cells(0, 31);
    EXPECT_GT(std::stod(form().StringGrid1.Cells(2, 31)), 0.0);
    EXPECT_TRUE(errors().empty()) << errors().front();
}

// A period that starts where the meter's data ends reads no interval: the status line says why
// instead of leaving an empty table unexplained.
TEST_F(DemoTest, AnEmptyTableSaysWhyOnTheStatusLine) {
    form().Line().SetFastMode(true);
    Click(form().btnConnect);
    ASSERT_TRUE(form().ComPort().Connected());
    form().DateTimePicker1.SetDate(EncodeDate(2024, 3, 15));
    form().DateTimePicker1CloseUp(&form());
    form().UpDown5.SetPosition(9);
    form().cas_poyas.SetText("9");
    Click(form().ButtonS);
    EXPECT_EQ(form().e1_DATA.Text(),
              "Таблица пуста: архив счетчика кончается последним полным часом до 10:00 "
              "15.03.2024, а период начинается 09:00 15.03.2024; выберите более ранний период");
    EXPECT_TRUE(errors().empty()) << errors().front();
}

}  // namespace
}  // namespace dkf::ui
