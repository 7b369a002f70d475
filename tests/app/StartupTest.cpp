// The window after its start-up handler, and the status and elapsed-time services, without a
// display.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/HeadlessForm.h"
#include "app/Unit1.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "platform/RecordingPrinter.h"
#include "support/TempDir.h"

namespace dkf {
namespace {

// Thursday 29 February 2024, 13:45 on the session's clock.
TDateTime StartMoment() {
    return EncodeDateTime(2024, 2, 29, 13, 45, 0, 0);
}

class StartupTest : public ::testing::Test {
protected:
    StartupTest() : app_(HeadlessParts{nullptr, printer_, nullptr, nullptr}) {
        app_.SetNow(StartMoment());
    }
    void SetUp() override { form().FormCreate(&form()); }
    TForm1& form() { return app_.form(); }

    test::TempWorkDir dir_;  // the phone book is read from the working directory: an empty one
    std::shared_ptr<TRecordingPrinter> printer_ =
        std::make_shared<TRecordingPrinter>(std::vector<std::string>{"Kyocera", "HP LaserJet"}, 1);
    HeadlessForm app_;
};

TEST_F(StartupTest, WindowStateAfterStartUp) {
    EXPECT_EQ(form().Caption(), "Программа для снятия  статистики с DKF-A  (версия 1.8.1)");
    EXPECT_TRUE(app_.loop().ShownErrors().empty());

    // Link: port closed.
    EXPECT_EQ(form().btnConnect.Caption(), "Connect");
    EXPECT_TRUE(form().btnConnect.Enabled());
    EXPECT_EQ(form().btnDisconnect.Caption(), "Disconnect");
    EXPECT_FALSE(form().btnDisconnect.Enabled());
    EXPECT_FALSE(form().ComPort().Connected());
    EXPECT_EQ(form().e1_DATA.Text(), "COM_порт закрыт");
    EXPECT_EQ(form().times.Text(), " 0.0");
    EXPECT_FALSE(form().times.Enabled());
    ASSERT_GE(form().telefon.Items().size(), 2u);
    EXPECT_EQ(form().telefon.Items()[0], "нет модема");
    EXPECT_EQ(form().telefon.Items()[1], "модем");
    EXPECT_EQ(form().telefon.Text(), "нет модема");

    // Address and identification: no meter identified.
    EXPECT_EQ(form().e_Nomer.Text(), "1");
    EXPECT_EQ(form().UpDown1.Position(), 1);
    EXPECT_TRUE(form().e_Nomer.ReadOnly());
    EXPECT_EQ(form().nomerdkf.Text(), "0000");
    for (const TEdit* e : {&form().nomerdkf, &form().diameter, &form().e_DATA, &form().NMEST}) {
        EXPECT_FALSE(e->Enabled()) << e->Name();
    }

    // Period: the session's today, and the recomputation enabled the readout buttons again.
    EXPECT_EQ(form().god.Text(), "2024");
    EXPECT_EQ(form().mes12.Text(), "2");
    EXPECT_EQ(form().den31.Text(), "29");
    EXPECT_EQ(form().UpDown2.Position(), 2024);
    EXPECT_EQ(form().UpDown3.Position(), 2);
    EXPECT_EQ(form().UpDown4.Position(), 29);
    EXPECT_EQ(form().DateTimePicker1.Date(), EncodeDate(2024, 2, 29));
    EXPECT_EQ(form().Readout().period.myDate, EncodeDate(2024, 2, 29));
    EXPECT_EQ(form().NMEST.Text(), "696");  // hours in February 2024
    EXPECT_TRUE(form().ButtonM.Enabled());
    EXPECT_TRUE(form().ButtonS.Enabled());
    EXPECT_EQ(form().ButtonM.Caption(), "За месяц");
    EXPECT_EQ(form().ButtonS.Caption(), "За сутки");
    EXPECT_FALSE(form().Readout().Running());

    // The table: headings, the period start in row 1 and the position field, a row per day of
    // the month with the start and the totals, every reading still zero.
    const char* headings[] = {"Дата", "V м3", "Vсут.м3", "Tн,ч", "Tн,мин", "Tн,ч.мин"};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(form().StringGrid1.Cells(c, 0), headings[c]) << c;
    EXPECT_EQ(form().e_DATA.Text(), "00:29-02");
    EXPECT_EQ(form().StringGrid1.Cells(0, 1), "00:29-02");
    EXPECT_EQ(form().StringGrid1.RowCount(), 32);
    EXPECT_EQ(form().StringGrid1.Cells(1, 31), "0");
    EXPECT_EQ(form().StringGrid1.Cells(4, 31), "00");

    // Direction, the report's printer and the hidden phone book editor.
    EXPECT_TRUE(form().RadioButton1.Checked());
    EXPECT_FALSE(form().RadioButton2.Checked());
    EXPECT_EQ(printer_->PrinterName(), "HP LaserJet");
    EXPECT_EQ(form().printerall.Text(), "Выбор принтера");
    EXPECT_FALSE(form().Memo1.Visible());
    EXPECT_FALSE(form().telekniga.Visible());
}

TEST_F(StartupTest, ClosingWithThePortClosedOnlyCloses) {
    form().e1_DATA.SetText("DKF адрес 1 ответил");
    form().FormClose(&form());
    EXPECT_EQ(form().e1_DATA.Text(), "DKF адрес 1 ответил");
    EXPECT_TRUE(form().btnConnect.Enabled());
    EXPECT_TRUE(app_.loop().ShownErrors().empty());
}

TEST_F(StartupTest, ElapsedTimeShowsTicksAsSecondsWithOneDecimalInFourColumns) {
    const struct {
        Integer ticks;
        const char* shown;
    } cases[] = {
        {0, " 0.0"}, {3, " 0.1"}, {21, " 0.4"}, {499, "10.0"}, {1500, "30.0"}, {50000, "1000.0"},
    };
    for (const auto& c : cases) {
        form().Line().t1_text(c.ticks);
        EXPECT_EQ(form().times.Text(), c.shown) << c.ticks;
    }
}

TEST_F(StartupTest, StatusMessageReplacesThePreviousOneAndIsPaintedAtOnce) {
    form().Line().e1_text("COM порт открыт");
    form().Line().e1_text("модем соединяется ");
    EXPECT_EQ(form().e1_DATA.Text(), "модем соединяется ");

    // Showing a message pumps events: what the operator did meanwhile is served.
    bool served = false;
    app_.loop().Post([&] { served = true; });
    form().Line().e1_text("модем не ответил");
    EXPECT_TRUE(served);
    served = false;
    app_.loop().Post([&] { served = true; });
    form().Line().t1_text(5);
    EXPECT_TRUE(served);
}

// A start-up step that fails shows its error once; the steps after it still run.
TEST(Startup, FailedStepIsShownAndStartUpCarriesOn) {
    test::TempWorkDir dir;
    std::filesystem::create_directory("Telekniga.txt");  // a book that cannot be read
    HeadlessForm app;
    app.SetNow(StartMoment());
    app.form().FormCreate(&app.form());

    ASSERT_EQ(app.loop().ShownErrors().size(), 1u);
    EXPECT_NE(app.loop().ShownErrors()[0].find(std::strerror(EISDIR)), std::string::npos)
        << app.loop().ShownErrors()[0];
    EXPECT_EQ(app.form().telefon.Text(), "нет модема");
    EXPECT_EQ(app.form().god.Text(), "2024");
    EXPECT_EQ(app.form().den31.Text(), "29");
    EXPECT_EQ(app.form().StringGrid1.Cells(0, 0), "Дата");
    EXPECT_TRUE(app.form().ButtonM.Enabled());
}

}  // namespace
}  // namespace dkf
