#pragma once
// A fresh main window and zeroed program state for every test, on a headless event pump whose
// shown errors the test can read.
#include <gtest/gtest.h>

#include <memory>

#include "app/Unit1.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"

namespace dkftest {

class FormFixture : public ::testing::Test {
protected:
    FormFixture() {
        dkf::ResetGlobals();
        dkf::SetApplication(&loop_);
        loop_.SetTickHandler([] { ++dkf::err; });
        form_ = std::make_unique<dkf::TForm1>();
        dkf::Form1 = form_.get();
        // What start-up leaves: the readout cursor's time of day and the headings.
        form().DateTimePicker2.SetDateTime(dkf::EncodeTime(0, 59, 0, 0));
    }
    ~FormFixture() override {
        dkf::SetNowOverride(std::nullopt);
        dkf::Form1 = nullptr;
        form_.reset();
        dkf::SetApplication(nullptr);
    }

    dkf::TForm1& form() { return *form_; }
    dkf::HeadlessEventLoop& loop() { return loop_; }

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
    dkf::HeadlessEventLoop loop_{nullptr, false};
    std::unique_ptr<dkf::TForm1> form_;
};

}  // namespace dkftest
