#include <gtest/gtest.h>

#include "meter/Identify.h"
#include "meter/Requests.h"
#include "meter/Transaction.h"
#include "MeterLine.h"

namespace dkf {
namespace {

using dkftest::MeterLine;
using dkftest::SimPty;

class Identify : public MeterLine {
protected:
    explicit Identify(SimPty::Options o = {}) : MeterLine(std::move(o)) {
        form().e1_DATA.AddObserver([this] {
            const std::string& s = form().e1_DATA.Text();
            if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
        });
    }
    std::vector<std::string> statuses;
};

TEST_F(Identify, AnsweringMeterShowsNumberDiameterAndArchive) {
    DKF_Nomer();
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            "DKF адрес 1 запрос номера", "DKF адрес 1 ответил",
                            "DKF адрес 1 запрос диаметра", "DKF адрес 1 - просмотр данных"}));
    EXPECT_EQ(form().nomerdkf.Text(), "12345");
    EXPECT_EQ(form().diameter.Text(), "   50");
    EXPECT_EQ(form().e_DATA.Text(), "DKF с архивом");
    const auto requests = sim().received();
    EXPECT_EQ(requests, std::string("\x80\xFAN\x80\xFA" "7\x80\xF5" "0000"));
}

TEST_F(Identify, SilentDiameterStillProbesTheArchive) {
    meter().setSilent('7', true);
    DKF_Nomer();
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            "DKF адрес 1 запрос номера", "DKF адрес 1 ответил",
                            "DKF адрес 1 не ответил", "DKF адрес 1 - просмотр данных"}));
    EXPECT_EQ(form().diameter.Text(), " ");
    EXPECT_EQ(form().e_DATA.Text(), "DKF с архивом");
}

TEST_F(Identify, SilentMeterSendsOnlyTheNumberRequest) {
    meter().setSilent(true);
    form().e_DATA.SetText("07:15-03");
    DKF_Nomer();
    EXPECT_EQ(statuses.back(), "DKF адрес 1 не ответил");
    EXPECT_EQ(form().nomerdkf.Text(), "0000");
    EXPECT_EQ(form().diameter.Text(), " ");
    EXPECT_EQ(form().e_DATA.Text(), "07:15-03");
    EXPECT_EQ(sim().requests().size(), 2u);
}

TEST_F(Identify, SpinnerAloneDoesNotChangeTheAddressTheClickDoes) {
    form().UpDown1.UserPress(true);
    form().UpDown1.UserRelease();
    EXPECT_EQ(form().e_Nomer.Text(), "2");
    EXPECT_EQ(ai, 1);
    form().e_Nomer.Click();
    EXPECT_EQ(ai, 2);
    EXPECT_EQ(statuses.back(), "DKF адрес 2 не ответил");  // nobody at address 2
}

TEST_F(Identify, ClickDuringAReadoutOrATransactionDoesNothing) {
    form().ButtonM.SetCaption("Стоп");
    form().e_Nomer.Click();
    EXPECT_TRUE(sim().requests().empty());
    form().ButtonM.SetCaption("За месяц");

    // A click that arrives while a transaction waits for its reply.
    meter().setSilent(true);
    bool clicked = false;
    onTick = [&] {
        if (!clicked && TransactionRunning()) {
            clicked = true;
            form().e_Nomer.Click();
        }
    };
    RequestParameter(kCodeSerial, "0.0");
    EXPECT_TRUE(clicked);
    EXPECT_EQ(sim().requests().size(), 2u);  // only the two attempts of the first request
}

struct MeterCase {
    std::uint32_t serial;
    bool archive;
    const char* number;
    const char* archiveText;
};


TEST(IdentifyFieldsTable, NumberFormatAndArchivePresence) {
    const MeterCase cases[] = {
        {123, true, "  123", "DKF с архивом"},
        {12345678, false, "12345678", "DKF без архива"},
    };
    for (const MeterCase& c : cases) {
        SimPty::Options o;
        o.meters[0].serial = c.serial;
        o.meters[0].archive = c.archive;
        struct Line : Identify {
            explicit Line(SimPty::Options opts) : Identify(std::move(opts)) {}
            void TestBody() override {}
            using Identify::form;
        } line(std::move(o));
        DKF_Nomer();
        EXPECT_EQ(line.form().nomerdkf.Text(), c.number);
        EXPECT_EQ(line.form().e_DATA.Text(), c.archiveText);
    }
}

}  // namespace
}  // namespace dkf
