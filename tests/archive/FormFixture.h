#pragma once
// A fresh main window for every test, on a headless event pump whose shown errors the test can
// read; and the same window with a simulated meter on a pseudo-terminal for whole readouts.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/HeadlessForm.h"
#include "app/Unit1.h"
#include "platform/Clock.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "support/SimPty.h"

namespace dkftest {

class FormFixture : public ::testing::Test {
protected:
    // clock: the session's pump time (real time by default).
    explicit FormFixture(std::shared_ptr<dkf::Clock> clock = nullptr) : app_(std::move(clock)) {}
    ~FormFixture() override { loop().SetPumpHook(nullptr); }

    dkf::TForm1& form() { return app_.form(); }
    dkf::HeadlessEventLoop& loop() { return app_.loop(); }
    dkf::HeadlessForm& app() { return app_; }

    // The period start as the operator leaves it after picking a date and an hour.
    void HoldStart(int year, int month, int day, int hour) {
        auto& f = form();
        f.DateTimePicker1.SetDate(dkf::EncodeDate(year, month, day));
        f.UpDown5.SetPosition(hour);
        f.cas_poyas.SetText(std::to_string(hour));
        // Closing the calendar takes its date as the held one and recomputes.
        f.DateTimePicker1CloseUp(&f);
    }

    // The position field's text for a record: "hh:dd-mm".
    static std::string Position(int month, int day, int hour) {
        char b[40];
        std::snprintf(b, sizeof b, "%02d:%02d-%02d", hour, day, month);
        return b;
    }

private:
    dkf::HeadlessForm app_;
};

// The window connected to a simulated meter (address 1, with archive) whose clock and the
// program's agree.
class LineFixture : public FormFixture {
protected:
    explicit LineFixture(SimPty::Options options = {}, std::shared_ptr<dkf::Clock> clock = nullptr)
        : FormFixture(std::move(clock)), line_(std::make_unique<SimPty>(std::move(options))) {
        SetMoment(2024, 3, 15, 10, 20);
    }
    // A hook acts on the meter: gone before the meter is.
    ~LineFixture() override { loop().SetPumpHook(nullptr); }

    void SetMoment(int y, int m, int d, int h, int mi) {
        app().SetNow(dkf::EncodeDateTime(y, m, d, h, mi));
        line_->sim().setNow(dkfsim::CivilTime{y, m, d, h, mi});
    }

    SimPty& line() { return *line_; }
    dkfsim::Meter& meter() { return line_->meter(); }
    // The adapter pulled out: the far end of the line is gone (what it had received stays).
    void PullAdapter() {
        received_ = line_->sim().requests();
        line_.reset();
    }

    // Connect as the operator does, without a modem: opens the port and identifies the meter.
    // The meter's traffic log starts after the identification (which selects a record too).
    void Connect() {
        auto& f = form();
        f.telefon.SetItemIndex(0);
        f.cbPort.SetText(line_->path());
        f.btnConnectClick(&f);
        ASSERT_TRUE(f.Line().Connected());
        ASSERT_EQ(f.e_DATA.Text(), "DKF с архивом");
        line_->sim().clearTraffic();
    }

    // True while a readout runs and its reading of the record at this position is in progress.
    bool Reading(const std::string& position) {
        return form().Readout().Running() && form().e_DATA.Text() == position;
    }

    // Records selected by the pointer requests the meter received, in order.
    std::vector<int> SelectedRecords() {
        std::vector<int> out;
        for (const auto& r : line_ ? line_->sim().requests() : received_) {
            if (r.code == dkfsim::kPointerCode) out.push_back(r.record);
        }
        return out;
    }

    static int Record(int month, int day, int hour) {
        return (month - 1) * 744 + (day - 1) * 24 + hour;
    }

private:
    std::unique_ptr<SimPty> line_;
    std::vector<dkfsim::Request> received_;
};

}  // namespace dkftest
