// Record numbers, their request digits and display, the hour before a readout's start, and the
// end-of-data checks of both readout kinds.
#include <gtest/gtest.h>

#include "FormFixture.h"
#include "archive/Addressing.h"
#include "platform/DateUtils.h"

namespace dkf {
namespace {

TEST(RecordArithmetic, NumbersDigitsAndDisplay) {
    struct Case {
        int month, day, hour;
        Integer record;
        const char* digits;
        const char* text;
    };
    const Case cases[] = {
        {3, 15, 7, 1831, "1831", "07:15-03"},   {1, 1, 0, 0, "0000", "00:01-01"},
        {12, 31, 23, 8927, "8927", "23:31-12"}, {2, 29, 0, 1416, "1416", "00:29-02"},
        {3, 1, 0, 1488, "1488", "00:01-03"},    {4, 31, 23, 2975, "2975", "23:31-04"},
        {1, 1, 9, 9, "0009", "09:01-01"},       {1, 5, 10, 106, "0106", "10:05-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Integer n = RecordNumber(c.month, c.day, c.hour);
        EXPECT_EQ(n, c.record);
        const auto d = RecordDigits(n);
        EXPECT_EQ(std::string({char(d[0]), char(d[1]), char(d[2]), char(d[3])}), c.digits);
        EXPECT_EQ(DecodeRecord(n), (std::array<Integer, 3>{c.month, c.day, c.hour}));
        EXPECT_EQ(RecordText(n), c.text);
    }
}

TEST(RecordArithmetic, HourBeforeTheStartIn16Bits) {
    struct Case {
        TDateTime start;
        Word record;
    };
    const Case cases[] = {
        {EncodeDateTime(2017, 3, 15, 10, 20), 1833},   // 15 March, hour 9
        {EncodeDateTime(2017, 1, 1, 0, 30), 65535},    // no record
        {EncodeDateTime(2017, 5, 1, 0, 10), 2975},     // 31 April 23:00, never read
        {EncodeDateTime(2016, 12, 31, 23, 59), 8926},  // seconds and minutes play no part
        {EncodeDateTime(2017, 3, 1, 0, 0), 1487},
    };
    for (const Case& c : cases) EXPECT_EQ(HourBeforeRecord(c.start), c.record);
}

class Addressing : public dkftest::FormFixture {
protected:
    // A readout in progress at reading `reading` of `last`, its cursor at date/hour.
    void Reading(bool daily, TDateTime date, Word hour, Integer reading, Integer last) {
        flag_B = true;
        flag_S = daily;
        form().DateTimePicker2.SetDateTime(date + EncodeTime(0, 59, 0, 0));
        myCas = hour;
        itimer = reading;
        str23_30 = last;
    }
};

TEST_F(Addressing, OutsideAReadoutShowsTheTagAndResetsTheTable) {
    form().Arhiv.SetTag(1831);
    form().StringGrid1.SetCells(3, 7, "12345");
    arhivClick1();
    arhivClick2();
    EXPECT_EQ(a, 1831);
    EXPECT_EQ(form().e_DATA.Text(), "07:15-03");
    EXPECT_EQ(form().StringGrid1.Cells(0, 1), "07:15-03");
    EXPECT_EQ(form().StringGrid1.Cells(3, 7), "0");
    EXPECT_EQ(form().Arhiv.Tag(), 1831);
}

TEST_F(Addressing, DailyReadoutEndsAtTheLastHourBeforeItsStart) {
    newDate = EncodeDateTime(2017, 3, 15, 10, 20);
    Reading(true, EncodeDate(2017, 3, 15), 8, 8, 24);
    arhivClick1();
    EXPECT_EQ(form().Arhiv.Tag(), 1832);
    EXPECT_EQ(str23_30, 24);
    Reading(true, EncodeDate(2017, 3, 15), 9, 9, 24);
    arhivClick1();
    EXPECT_EQ(newAtag, 1833);
    EXPECT_EQ(str23_30, 9);
    EXPECT_EQ(form().e_DATA.Text(), "09:15-03");
}

TEST_F(Addressing, DailyReadoutStartedInTheFirstHourOfAYearOrOfMayNeverEndsEarly) {
    for (TDateTime start : {EncodeDateTime(2017, 1, 1, 0, 5), EncodeDateTime(2017, 5, 1, 0, 5)}) {
        newDate = start;
        // Every hour of the two days before the start.
        for (TDateTime day = start - 2; day < start; day += 1) {
            for (Word h = 0; h < 24; ++h) {
                Reading(true, DateOf(day), h, 3, 24);
                arhivClick1();
                EXPECT_EQ(str23_30, 24) << RecordText(form().Arhiv.Tag());
            }
        }
    }
}

TEST_F(Addressing, MonthlyReadoutEndsAtTheStartDayWhateverTheYear) {
    newDate = EncodeDateTime(2017, 3, 20, 10, 20);
    Reading(false, EncodeDate(2016, 3, 19), 5, 14, 31);
    arhivClick1();
    EXPECT_EQ(str23_30, 31);
    Reading(false, EncodeDate(2016, 3, 20), 5, 15, 31);
    arhivClick1();
    EXPECT_EQ(form().Arhiv.Tag(), RecordNumber(3, 20, 5));
    EXPECT_EQ(str23_30, 15);
    EXPECT_EQ(myG2, 2016);
}

TEST_F(Addressing, StepBackCursorUsesItsHourAndNoEndCheck) {
    newDate = EncodeDateTime(2017, 3, 11, 10, 20);
    Reading(false, EncodeDate(2017, 3, 12), 0, 4, 31);
    form().DateTimePicker3.SetDateTime(EncodeDateTime(2017, 3, 11, 22, 59));
    arhivClick1d();
    EXPECT_EQ(ad, RecordNumber(3, 11, 22));
    EXPECT_EQ((std::array<Integer, 4>{ad1, ad2, ad3, ad4}),
              (std::array<Integer, 4>{'1', '7', '5', '0'}));
    EXPECT_EQ(form().e_DATA.Text(), "22:11-03");
    EXPECT_EQ(str23_30, 31);
    EXPECT_EQ(DATA, (std::array<Integer, 3>{3, 11, 22}));
}

}  // namespace
}  // namespace dkf
