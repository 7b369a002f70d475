// Form1 after its start-up handler, and the status and elapsed-time services, without a display.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/HeadlessForm.h"
#include "app/Unit1.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "platform/SysUtils.h"
#include "support/TempDir.h"

namespace dkf {
namespace {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetNowOverride(EncodeDateTime(2024, 2, 29, 13, 45));
        // The phone book is read from the working directory: start from an empty one.
        dir_ = std::make_unique<test::TempWorkDir>();
        app_ = std::make_unique<dkf::HeadlessForm>();
        form().FormCreate(&form());
    }
    void TearDown() override {
        app_.reset();
        SetNowOverride(std::nullopt);
        dir_.reset();
    }
    TForm1& form() { return app_->form(); }

    std::unique_ptr<dkf::HeadlessForm> app_;

private:
    std::unique_ptr<test::TempWorkDir> dir_;
};

TEST_F(StartupTest, WindowStateAfterStartUp) {
    EXPECT_EQ(form().Caption(), "Программа для снятия  статистики с DKF-A  (версия 1.8.1)");
    EXPECT_TRUE(app_->loop().ShownErrors().empty());

    // Link: port closed.
    EXPECT_EQ(form().btnConnect.Caption(), "Connect");
    EXPECT_TRUE(form().btnConnect.Enabled());
    EXPECT_EQ(form().btnDisconnect.Caption(), "Disconnect");
    EXPECT_FALSE(form().btnDisconnect.Enabled());
    EXPECT_FALSE(form().BComPort1->Connected());
    EXPECT_EQ(form().e1_DATA.Text(), "COM_порт закрыт");
    EXPECT_EQ(form().times.Text(), " 0.0");
    EXPECT_FALSE(form().times.Enabled());
    ASSERT_GE(form().telefon.Items().size(), 2u);
    EXPECT_EQ(form().telefon.Items()[0], "нет модема");
    EXPECT_EQ(form().telefon.Items()[1], "модем");

    // Address and identification.
    EXPECT_EQ(form().e_Nomer.Text(), "1");
    EXPECT_EQ(form().UpDown1.Position(), 1);
    EXPECT_TRUE(form().e_Nomer.ReadOnly());
    EXPECT_EQ(form().nomerdkf.Text(), "0000");
    for (const TEdit* e : {&form().nomerdkf, &form().diameter, &form().e_DATA, &form().NMEST}) {
        EXPECT_FALSE(e->Enabled()) << e->Name();
    }

    // Period: today, and the recomputation enabled the readout buttons again.
    EXPECT_EQ(form().god.Text(), "2024");
    EXPECT_EQ(form().mes12.Text(), "2");
    EXPECT_EQ(form().den31.Text(), "29");
    EXPECT_EQ(myDate, EncodeDate(2024, 2, 29));
    EXPECT_EQ(form().DateTimePicker1.Date(), EncodeDate(2024, 2, 29));
    EXPECT_DOUBLE_EQ(form().DateTimePicker2.DateTime(),
                     EncodeDate(2024, 2, 29) + EncodeTime(0, 59, 0, 0));
    EXPECT_TRUE(form().ButtonM.Enabled());
    EXPECT_TRUE(form().ButtonS.Enabled());
    EXPECT_EQ(form().ButtonM.Caption(), "За месяц");
    EXPECT_EQ(form().ButtonS.Caption(), "За сутки");
    EXPECT_FALSE(flag_B);
    EXPECT_EQ(itimer, 0);
    EXPECT_EQ(DecimalSeparator, '.');

    // Table headings in row 0.
    const char* headings[] = {"Дата", "V м3", "Vсут.м3", "Tн,ч", "Tн,мин", "Tн,ч.мин"};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(form().StringGrid1.Cells(c, 0), headings[c]) << c;

    // Direction and the hidden phone book editor.
    EXPECT_TRUE(form().RadioButton1.Checked());
    EXPECT_FALSE(form().RadioButton2.Checked());
    EXPECT_FALSE(form().Memo1.Visible());
    EXPECT_FALSE(form().telekniga.Visible());
}

TEST_F(StartupTest, ClosingWithThePortClosedOnlyCloses) {
    form().e1_DATA.SetText("DKF адрес 1 ответил");
    form().FormClose(&form());
    EXPECT_EQ(form().e1_DATA.Text(), "DKF адрес 1 ответил");
    EXPECT_TRUE(form().btnConnect.Enabled());
    EXPECT_TRUE(app_->loop().ShownErrors().empty());
}

TEST_F(StartupTest, ElapsedTimeShowsTicksAsSecondsWithOneDecimalInFourColumns) {
    const struct {
        Integer ticks;
        const char* shown;
    } cases[] = {
        {0, " 0.0"}, {3, " 0.1"}, {21, " 0.4"}, {499, "10.0"}, {1500, "30.0"}, {50000, "1000.0"},
    };
    for (const auto& c : cases) {
        t1_text(c.ticks);
        EXPECT_EQ(form().times.Text(), c.shown) << c.ticks;
    }
}

TEST_F(StartupTest, StatusMessageReplacesThePreviousOneAndIsPaintedAtOnce) {
    e1_text("COM порт открыт");
    e1_text("модем соединяется ");
    EXPECT_EQ(form().e1_DATA.Text(), "модем соединяется ");

    // Showing a message pumps events: what the operator did meanwhile is served.
    bool served = false;
    app_->loop().Post([&] { served = true; });
    e1_text("модем не ответил");
    EXPECT_TRUE(served);
    served = false;
    app_->loop().Post([&] { served = true; });
    t1_text(5);
    EXPECT_TRUE(served);
}

}  // namespace
}  // namespace dkf
