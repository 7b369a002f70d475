// The chart's series: the volumes of both flows slot by slot, bins without a volume marked
// missing (never a zero bar), a flow never read left out, labels and title; and the drawing puts
// the hatched columns exactly where the series has gaps (a QApplication for the whole program).
#include <gtest/gtest.h>

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <memory>

#include "archive/Addressing.h"
#include "chart/ChartDrawing.h"
#include "chart/ChartSeries.h"
#include "platform/DateUtils.h"
#include "support/TempDir.h"

namespace {

using dkf::EncodeDateTime;
using dkf::Interval;
using dkf::IntervalStep;
using dkf::Quality;

Interval Hour(int day, int hour, Quality q, std::optional<double> volume, bool direct = true) {
    Interval in;
    in.start = EncodeDateTime(2024, 3, day, hour, 0);
    in.end = in.start + 1.0 / 24;
    in.direct = direct;
    in.quality = q;
    in.volume = volume;
    if (q != Quality::Missing) in.volumeText = "1";
    return in;
}

TEST(ChartSeries, VolumesAndGapsSlotBySlot) {
    // Hour 2 has no record; at hour 3 the counter went back; hour 4 had no water at all.
    const std::vector<Interval> forward = {
        Hour(1, 1, Quality::Measured, 1.5), Hour(1, 2, Quality::Missing, {}),
        Hour(1, 3, Quality::Reset, {}), Hour(1, 4, Quality::Measured, 0.0),
        Hour(1, 5, Quality::Measured, 2.25)};
    // Reverse: only hours 1, 4 and 5 listed (out of order), hour 5 not held.
    const std::vector<Interval> reverse = {Hour(1, 5, Quality::Missing, {}, false),
                                           Hour(1, 1, Quality::Measured, 0.5, false),
                                           Hour(1, 4, Quality::Measured, 0.0, false)};
    const dkf::ChartSeries s =
        dkf::MakeChartSeries(forward, reverse, IntervalStep::Hour, "12345", "   50");
    ASSERT_TRUE(s.hasForward);
    ASSERT_TRUE(s.hasReverse);
    ASSERT_EQ(s.bins.size(), 5u);
    struct Want {
        std::optional<double> forward, reverse;
        bool missing, reset;
    };
    const Want want[] = {{1.5, 0.5, false, false},
                         {{}, {}, true, false},  // neither flow has the hour
                         {{}, {}, true, true},
                         {0.0, 0.0, false, false},  // no water: a zero, not a gap
                         {2.25, {}, true, false}};  // one flow short is a gap
    for (size_t i = 0; i < s.bins.size(); ++i) {
        const dkf::ChartSlot& slot = s.bins[i];
        EXPECT_DOUBLE_EQ(slot.start, EncodeDateTime(2024, 3, 1, static_cast<dkf::Word>(i + 1), 0))
            << i;
        EXPECT_EQ(slot.forward, want[i].forward) << i;
        EXPECT_EQ(slot.reverse, want[i].reverse) << i;
        EXPECT_EQ(slot.missing, want[i].missing) << i;
        EXPECT_EQ(slot.reset, want[i].reset) << i;
    }
    EXPECT_DOUBLE_EQ(s.maxVolume, 2.25);
    ASSERT_EQ(s.labels.size(), 1u);
    EXPECT_EQ(s.labels[0].text, "01.03");
    EXPECT_EQ(s.labels[0].last, 4);
    EXPECT_EQ(s.title,
              "Счетчик 12345 DN 50: потребление по часам, м3, 01.03.2024 01:00 – 01.03.2024 06:00");

    // A flow of which nothing is held is not charted: its absence is no gap.
    const dkf::ChartSeries direct = dkf::MakeChartSeries(
        forward, {Hour(1, 1, Quality::Missing, {}, false)}, IntervalStep::Records, "12345");
    EXPECT_FALSE(direct.hasReverse);
    EXPECT_EQ(direct.step, IntervalStep::Hour);
    EXPECT_FALSE(direct.bins[0].missing);
    EXPECT_FALSE(direct.bins[4].missing);
    EXPECT_FALSE(direct.bins[4].reverse.has_value());
}

dkf::ArchiveReading Reading(int day, int hour, bool direct, bool volume, const std::string& reply) {
    return {2024, dkf::RecordNumber(3, day, hour), direct, volume, reply};
}

TEST(ChartSeries, DaysOfBothFlowsFromTheStore) {
    dkf::test::TempWorkDir dir;
    dkf::HistoryStore store(dir.Path() + "/h.sqlite");
    // The counters at the end of hour 0 of the 1st to the 4th close days that begin at 01:00;
    // the 3rd's is not held (days 2 and 3 missing). Reverse read for the 1st and 2nd only.
    const std::vector<dkf::ArchiveReading> readings = {
        Reading(1, 0, true, true, "100.0"), Reading(2, 0, true, true, "110.5"),
        Reading(4, 0, true, true, "130.0"), Reading(1, 0, false, true, "5.0"),
        Reading(2, 0, false, true, "5.25")};
    store.SaveReadout({"cli", "p", "none", 1, EncodeDateTime(2024, 3, 20, 10, 0), 0}, "777", true,
                      0, readings);
    dkf::IntervalQuery q;
    q.serial = "777";
    q.step = IntervalStep::Day;
    q.dayStart = 1;
    q.from = dkf::EncodeDate(2024, 3, 1);
    q.to = dkf::EncodeDate(2024, 3, 4);
    const dkf::ChartSeries s = dkf::StoredChartSeries(store, q, "  80");
    ASSERT_EQ(s.bins.size(), 3u);
    EXPECT_TRUE(s.hasForward);
    EXPECT_TRUE(s.hasReverse);
    ASSERT_TRUE(s.bins[0].forward && s.bins[0].reverse);
    EXPECT_NEAR(*s.bins[0].forward, 10.5, 1e-9);
    EXPECT_NEAR(*s.bins[0].reverse, 0.25, 1e-9);
    EXPECT_FALSE(s.bins[0].missing);
    EXPECT_TRUE(s.bins[1].missing);
    EXPECT_TRUE(s.bins[2].missing);
    EXPECT_FALSE(s.bins[1].forward.has_value());
    std::vector<std::string> labels;
    for (const auto& l : s.labels) labels.push_back(l.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"01.03", "02.03", "03.03"}));
    EXPECT_EQ(s.title, "Счетчик 777 DN 80: потребление по суткам, м3, 01.03.2024 – 03.03.2024");
}

TEST(ChartSeries, TheDrawingHatchesExactlyTheGaps) {
    const std::vector<Interval> forward = {Hour(1, 1, Quality::Measured, 3.0),
                                           Hour(1, 2, Quality::Missing, {}),
                                           Hour(1, 3, Quality::Measured, 0.0)};
    const dkf::ChartSeries s = dkf::MakeChartSeries(forward, {}, IntervalStep::Hour, "1");
    std::unique_ptr<QChart> chart(dkf::MakeChart(s));
    EXPECT_EQ(chart->title().toStdString(), s.title);
    const auto series = chart->series();
    ASSERT_EQ(series.size(), 2);
    auto* gaps = qobject_cast<QBarSeries*>(series[0]);
    auto* flows = qobject_cast<QBarSeries*>(series[1]);
    ASSERT_TRUE(gaps && flows);
    ASSERT_EQ(flows->count(), 1);  // no reverse flow held: no reverse bars
    const QBarSet* hatch = gaps->barSets()[0];
    const QBarSet* direct = flows->barSets()[0];
    ASSERT_EQ(hatch->count(), 3);
    EXPECT_EQ(hatch->at(0), 0.0);
    EXPECT_GE(hatch->at(1), 3.0);  // the full height of the chart
    EXPECT_EQ(hatch->at(2), 0.0);
    EXPECT_EQ(direct->at(0), 3.0);
    EXPECT_EQ(direct->at(2), 0.0);
    EXPECT_EQ(hatch->brush().style(), Qt::BDiagPattern);

    // Saved files are the format their name says; another name is refused.
    dkf::test::TempWorkDir dir;
    const std::pair<const char*, std::string> files[] = {
        {"c.png", "\x89PNG"}, {"c.SVG", "<?xml"}, {"c.pdf", "%PDF"}};
    for (const auto& [file, magic] : files) {
        const std::string path = dir.Path() + "/" + file;
        dkf::SaveChart(s, path, 600, 300);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << file;
        char head[8] = {};
        const size_t n = std::fread(head, 1, magic.size(), f);
        std::fclose(f);
        EXPECT_EQ(std::string(head, n), magic) << file;
    }
    EXPECT_THROW(dkf::SaveChart(s, dir.Path() + "/c.jpg"), dkf::ChartFileError);
    EXPECT_THROW(dkf::SaveChart(s, dir.Path() + "/no/such/dir/c.png"), dkf::ChartFileError);
}

}  // namespace
