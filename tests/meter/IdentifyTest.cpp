// Identification of the meter at an address: what is asked, what is found and shown, and the
// address group's handlers that start it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LineFixture.h"
#include "meter/MeterLine.h"
#include "meter/Requests.h"

namespace dkf {
namespace {

using dkftest::FormTest;
using dkftest::LineTest;
using dkftest::ParameterFrame;
using dkftest::PointerFrame;
using dkftest::SimPty;
using dkftest::SimulatedLine;

// The fields as the address group would show them, one entry per call.
class ShownFields final : public IdentifyView {
public:
    // Kept in call order, so comparing the whole vector checks the sequence and also that a field
    // was left alone.
    std::vector<std::string> calls;
    void ShowSerial(const Identification& id) override { calls.push_back("serial " + id.serial); }
    void ShowDiameter(const Identification& id) override {
        calls.push_back("diameter " + id.diameter);
    }
    void ShowArchive(const Identification& id) override {
        // An empty archive would be written as "no" here, the same as a probed meter without one;
        // the tests tell them apart through the returned id.
        calls.push_back(std::string("archive ") + (id.archive.value_or(false) ? "yes" : "no"));
    }
};

// The base fixture has the port open at address 1 and the log cleared, so the statuses compared
// below begin with the identification itself.
class Identify : public LineTest {
protected:
    ShownFields shown;
};

TEST_F(Identify, AnsweringMeterGivesNumberDiameterAndArchive) {
    const Identification id = line().DKF_Nomer(1, "1", &shown);
    EXPECT_TRUE(id.answered);
    EXPECT_EQ(id.serial, "12345");
    // The diameter comes padded on the left to five characters: three spaces and "50".
    EXPECT_EQ(id.diameter, "   50");
    EXPECT_EQ(id.archive, true);
    EXPECT_EQ(shown.calls,
              (std::vector<std::string>{"serial 12345", "diameter    50", "archive yes"}));
    EXPECT_EQ(log().statuses, (std::vector<std::string>{
                                  "DKF адрес 1 запрос номера", "DKF адрес 1 ответил",
                                  "DKF адрес 1 запрос диаметра", "DKF адрес 1 - просмотр данных"}));
    // One frame a question, in this order and without repeats: 3 + 3 + 6 = 12 bytes. Each frame
    // opens with byte 128, the address 1 plus 127.
    EXPECT_EQ(sim().received(), ParameterFrame(1, kCodeSerial) + ParameterFrame(1, kCodeDiameter) +
                                    PointerFrame(1, "0000"));
}

// Only the diameter goes unanswered: it is asked twice, its field gets a single space, and the
// meter still counts as answered because the number came.
TEST_F(Identify, SilentDiameterStillProbesTheArchive) {
    meter().setSilent(kCodeDiameter, true);
    const Identification id = line().DKF_Nomer(1, "1", &shown);
    EXPECT_TRUE(id.answered);
    EXPECT_EQ(id.diameter, " ");
    EXPECT_EQ(id.archive, true);
    EXPECT_EQ(shown.calls, (std::vector<std::string>{"serial 12345", "diameter  ", "archive yes"}));
    EXPECT_EQ(log().statuses, (std::vector<std::string>{
                                  "DKF адрес 1 запрос номера", "DKF адрес 1 ответил",
                                  "DKF адрес 1 не ответил", "DKF адрес 1 - просмотр данных"}));
    EXPECT_EQ(sim().received(), ParameterFrame(1, kCodeSerial) + ParameterFrame(1, kCodeDiameter) +
                                    ParameterFrame(1, kCodeDiameter) + PointerFrame(1, "0000"));
}

// The number doubles as the test of presence: after two unanswered tries neither the diameter nor
// the archive is asked for, yet both text fields are overwritten with their empty values.
TEST_F(Identify, SilentMeterIsAskedOnlyForItsNumber) {
    meter().setSilent(true);
    const Identification id = line().DKF_Nomer(1, "1", &shown);
    EXPECT_FALSE(id.answered);
    EXPECT_EQ(id.serial, "0000");
    EXPECT_EQ(id.diameter, " ");
    // No value means the archive was not probed, which differs from false, a probe that found
    // none.
    EXPECT_FALSE(id.archive.has_value());
    // The archive field keeps what it showed.
    EXPECT_EQ(shown.calls, (std::vector<std::string>{"serial 0000", "diameter  "}));
    EXPECT_EQ(log().statuses,
              (std::vector<std::string>{"DKF адрес 1 запрос номера", "DKF адрес 1 не ответил"}));
    EXPECT_EQ(sim().received(), ParameterFrame(1, kCodeSerial) + ParameterFrame(1, kCodeSerial));
}

TEST_F(Identify, NothingIsAskedWithThePortClosed) {
    line().ClosePort();
    // Cleared after closing, so that a status from the closing itself cannot be taken for one of
    // the identification.
    log().Clear();
    const Identification id = line().DKF_Nomer(1, "1", &shown);
    EXPECT_FALSE(id.answered);
    EXPECT_TRUE(shown.calls.empty());
    EXPECT_TRUE(log().statuses.empty());
    EXPECT_TRUE(sim().received().empty());
}

TEST(IdentifyTable, AddressNumberFormatAndArchivePresence) {
    struct Case {
        int address;
        std::uint32_t serial;
        bool archive;
        const char* number;
    };
    // Short numbers are padded on the left to five characters, 123 becoming "  123"; a longer one
    // such as 12345678 is kept whole, not cut.
    const Case cases[] = {
        {1, 123, true, "  123"},
        {31, 12345678, false, "12345678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        SimPty::Options o = dkftest::MetersAt({c.address});
        o.meters[0].serial = c.serial;
        o.meters[0].archive = c.archive;
        SimulatedLine s(std::move(o));
        const std::string addressText = std::to_string(c.address);

        // The line starts at address 1, so the case with 31 also shows that the call switches the
        // address. With no view given, the result comes back only in the returned value.
        const Identification id = s.line().DKF_Nomer(c.address, addressText, nullptr);
        EXPECT_EQ(id.serial, c.number);
        // The optional is compared with a plain bool, so an empty one fails even where false is
        // expected: the probe must have reached a verdict.
        EXPECT_EQ(id.archive, c.archive);
        EXPECT_EQ(s.log().statuses.front(), "DKF адрес " + addressText + " запрос номера");
        // Without an archive the pointer request goes out twice.
        EXPECT_EQ(s.sim().requests().size(), c.archive ? 3u : 4u);
        for (const auto& r : s.sim().requests()) EXPECT_EQ(r.address, c.address);
        // The address stays the one talked to.
        EXPECT_EQ(s.line().Address(), c.address);
    }
}

// The address group of the window: the click identifies the meter at the spinner's address and
// shows what was found.
class AddressGroup : public FormTest {};

TEST_F(AddressGroup, ClickShowsWhatIdentificationFound) {
    form().e_DATA.SetText("07:15-03");
    form().e_Nomer.Click();
    EXPECT_EQ(form().nomerdkf.Text(), "12345");
    EXPECT_EQ(form().diameter.Text(), "   50");
    EXPECT_EQ(form().e_DATA.Text(), "DKF с архивом");
    EXPECT_EQ(statuses.back(), "DKF адрес 1 - просмотр данных");

    // The fields still hold the first meter's values, so the second click must replace them, not
    // merely leave them blank.
    meter().setSilent(true);
    form().e_DATA.SetText("07:15-03");
    form().e_Nomer.Click();
    EXPECT_EQ(form().nomerdkf.Text(), "0000");
    EXPECT_EQ(form().diameter.Text(), " ");
    EXPECT_EQ(form().e_DATA.Text(), "07:15-03");  // no archive probe, nothing to show
    EXPECT_EQ(statuses.back(), "DKF адрес 1 не ответил");
}

TEST_F(AddressGroup, SpinnerAloneDoesNotAskTheClickDoes) {
    // One press moves the spinner from 1 to 2 and changes the text only; the line hears of the new
    // address at the click.
    form().UpDown1.UserPress(true);
    form().UpDown1.UserRelease();
    EXPECT_EQ(form().e_Nomer.Text(), "2");
    EXPECT_TRUE(sim().received().empty());

    form().e_Nomer.Click();
    // Stops the test here if nothing was sent, since front() on an empty list is undefined.
    ASSERT_FALSE(sim().requests().empty());
    EXPECT_EQ(sim().requests().front().address, 2);
    EXPECT_EQ(statuses.back(), "DKF адрес 2 не ответил");  // nobody at address 2
}

// Identification opens with the serial request, so its absence shows that a click did not start
// one.
bool AskedForTheNumber(const std::vector<dkfsim::Request>& requests) {
    for (const auto& r : requests)
        if (r.code == kCodeSerial) return true;
    return false;
}

TEST_F(AddressGroup, ClickDuringAReadoutDoesNothing) {
    // Early in a daily readout; then the readout is stopped.
    bool clicked = false;
    // The readout runs inside the button's Click and pumps the loop from there, so the hook has to
    // be in place before that call.
    loop().SetPumpHook([&] {
        if (clicked || !form().Readout().Running()) return;
        // Set before the clicks, so that a pump nested in them does not click again.
        clicked = true;
        form().e_Nomer.Click();
        form().ButtonS.Click();  // "Стоп"
    });
    form().ButtonS.Click();
    // The hook refers to a local variable and must be gone before the test returns.
    loop().SetPumpHook(nullptr);
    ASSERT_TRUE(clicked);
    EXPECT_FALSE(form().Readout().Running());
    EXPECT_EQ(form().ButtonS.Caption(), "За сутки");
    EXPECT_FALSE(sim().requests().empty());
    EXPECT_FALSE(AskedForTheNumber(sim().requests()));
}

TEST_F(AddressGroup, ClickWhileATransactionWaitsDoesNothing) {
    // A silent meter keeps the transaction waiting long enough for a tick to fall inside it.
    meter().setSilent(true);
    bool clicked = false;
    onTick = [&] {
        if (!clicked && form().Line().TransactionRunning()) {
            clicked = true;
            form().e_Nomer.Click();
        }
    };
    // Returns only after both attempts have run out; the ticks in between run the handler above.
    form().Line().RequestParameter(kCodeDiameter, "0.0");
    onTick = nullptr;
    // Without this the checks below would pass even if the click had not happened.
    ASSERT_TRUE(clicked);
    EXPECT_FALSE(AskedForTheNumber(sim().requests()));
    EXPECT_EQ(sim().requests().size(), 2u);  // only the two attempts of the first request
}

}  // namespace
}  // namespace dkf
