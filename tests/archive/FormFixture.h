#pragma once
// A fresh main window and zeroed program state for every test, on a headless event pump whose
// shown errors the test can read.
#include <gtest/gtest.h>

#include <memory>

#include "app/Unit1.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "app/HeadlessForm.h"

namespace dkftest {

class FormFixture : public ::testing::Test {
protected:
    FormFixture() {
        // What start-up leaves: the readout cursor's time of day and the headings.
        form().DateTimePicker2.SetDateTime(dkf::EncodeTime(0, 59, 0, 0));
    }
    ~FormFixture() override { dkf::SetNowOverride(std::nullopt); }

    dkf::TForm1& form() { return app_.form(); }
    dkf::HeadlessEventLoop& loop() { return app_.loop(); }

    // The period start as the operator leaves it after picking a date and an hour.
    void HoldStart(int year, int month, int day, int hour) {
        auto& f = form();
        f.DateTimePicker1.SetDate(dkf::EncodeDate(year, month, day));
        f.UpDown5.SetPosition(hour);
        f.cas_poyas.SetText(std::to_string(hour));
        dkf::myDate = f.DateTimePicker1.Date();
        f.DateTimePicker1Change(&f);
    }

private:
    dkf::HeadlessForm app_;
};

}  // namespace dkftest
