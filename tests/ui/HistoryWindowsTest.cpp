// The windows beside the main one, with the demo's meter: the chart of the table read, the
// journal of the store with its export, and the search of the bus with Stop and the address
// chosen. DKF_SHOTS_DIR=DIR saves pictures of them there (run under xvfb-run for a real X
// server's drawing).
#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "UiFixture.h"
#include "chart/ChartSeries.h"
#include "sim/Simulator.h"
#include "ui/ChartPanel.h"
#include "ui/DemoLine.h"
#include "ui/HistoryActions.h"
#include "ui/JournalWindow.h"
#include "ui/ScanDialog.h"

namespace dkf::ui {
namespace {

class HistoryWindows : public UiFixture {
protected:
    void SetUp() override {
        GuiOptions options;
        options.demo = true;
        options.fast = true;
        SetUpSession(options);
        session().Demo()->Sim().setNow(dkfsim::CivilTime{2024, 3, 15, 10, 20});
    }
    void Click(const TButton& b) { QTest::mouseClick(Widget<QPushButton>(b), Qt::LeftButton); }
    static void Shot(QWidget* w, const char* name) {
        const char* dir = std::getenv("DKF_SHOTS_DIR");
        if (!dir) return;
        QTest::qWait(200);
        EXPECT_TRUE(w->grab().save(QString::fromStdString(std::string(dir) + "/" + name), "PNG"));
    }
};

TEST_F(HistoryWindows, ChartOfTheTableAndTheJournalOfTheStore) {
    // Nothing read yet: no chart, and the reason is not an error.
    EXPECT_EQ(OpenReadoutChart(window(), form(), true), nullptr);

    Click(form().btnConnect);
    ASSERT_TRUE(form().ComPort().Connected());
    Click(form().ButtonS);  // 1 February from hour 0: 25 records

    auto* chart = dynamic_cast<ChartPanel*>(OpenReadoutChart(window(), form(), true));
    ASSERT_NE(chart, nullptr);
    const ChartSeries& s = chart->Series();
    EXPECT_EQ(s.serial, "20417");
    EXPECT_TRUE(s.hasForward);
    EXPECT_FALSE(s.hasReverse);
    // The 24 hours between the 25 records, each measured.
    ASSERT_EQ(s.bins.size(), 24u);
    EXPECT_DOUBLE_EQ(s.bins[0].start, EncodeDateTime(2024, 2, 1, 1, 0));
    for (size_t i = 0; i < s.bins.size(); ++i) {
        EXPECT_FALSE(s.bins[i].missing) << i;
        EXPECT_GE(s.bins[i].forward.value_or(-1), 0.0) << i;
    }
    EXPECT_EQ(chart->windowTitle().toStdString(), s.title);
    chart->resize(1000, 520);
    Shot(chart, "charts-chart.png");
    chart->close();

    auto* journal =
        dynamic_cast<JournalWindow*>(OpenJournal(window(), HistoryStore::DefaultPath()));
    ASSERT_NE(journal, nullptr);
    // Not the demo's store: nothing there.
    EXPECT_EQ(journal->Meters()->rowCount(), 0);
    EXPECT_NE(journal->Status()->text().indexOf(QStringLiteral("Журнал пуст")), -1);
    journal->close();
    QTest::qWait(10);

    const std::string store = (workDir() / "data/dkfstat/demo-history.sqlite").string();
    journal = dynamic_cast<JournalWindow*>(OpenJournal(window(), store));
    ASSERT_NE(journal, nullptr);
    ASSERT_EQ(journal->Meters()->rowCount(), 1);
    EXPECT_EQ(journal->Meters()->item(0, 0)->text(), "20417");
    EXPECT_EQ(journal->Meters()->item(0, 1)->text(), "50");
    EXPECT_EQ(journal->Meters()->item(0, 2)->text(), "2024-02-01 00");
    EXPECT_EQ(journal->Meters()->item(0, 3)->text(), "2024-02-02 00");
    // The meter's newest month, 1 and 2 February, by hour: 48 hours of the direct flow.
    auto* step = journal->findChild<QComboBox*>(QStringLiteral("journalStep"));
    ASSERT_NE(step, nullptr);
    step->setCurrentIndex(0);
    journal->Show();
    ASSERT_EQ(journal->Records()->rowCount(), 48);
    EXPECT_EQ(journal->Chart()->Series().bins.size(), 48u);
    int measured = 0;
    for (int r = 0; r < 48; ++r)
        if (journal->Records()->item(r, 6)->text() == QStringLiteral("измерено")) ++measured;
    EXPECT_EQ(measured, 24);  // 01:00 on the 1st to 01:00 on the 2nd
    EXPECT_EQ(journal->Records()->item(1, 0)->text(), "01.02.2024 01:00");
    EXPECT_EQ(journal->Records()->item(1, 2)->text(), "прямой");
    journal->resize(1000, 760);
    Shot(journal, "charts-journal.png");

    // The export is the command line's CSV of the rows shown.
    const std::string csv = (workDir() / "journal.csv").string();
    ASSERT_EQ(journal->ExportCsv(csv), "");
    std::ifstream in(csv);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 49u);
    EXPECT_EQ(lines[0],
              "date,hour,flow,volume_m3,interval_m3,hours,minutes,interval_start,"
              "interval_end,quality\r");
    EXPECT_EQ(lines[2].rfind("2024-02-01,1,direct,", 0), 0u) << lines[2];
    EXPECT_EQ(journal->ExportCsv((workDir() / "no/such/dir.csv").string()).empty(), false);
    EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(HistoryWindows, ScanListsWhatAnsweredStopsAndSetsTheAddressChosen) {
    dkfsim::MeterConfig third;
    third.address = 3;
    third.serial = 30303;
    third.diameter = 80;
    third.now = dkfsim::CivilTime{2024, 3, 15, 10, 20};
    session().Demo()->Sim().addMeter(third);

    ScanDialog closed(form(), &window());
    EXPECT_FALSE(closed.Start());  // the port is not open
    EXPECT_NE(closed.Status()->text().indexOf(QStringLiteral("Порт не открыт")), -1);

    Click(form().btnConnect);
    ASSERT_TRUE(form().ComPort().Connected());
    auto* scan = dynamic_cast<ScanDialog*>(OpenScan(window(), form()));
    ASSERT_NE(scan, nullptr);
    // Stop while address 5 is asked: it completes, nothing after it is.
    QTimer stopper;
    int stoppedAt = 0;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (scan->Running() && scan->Progress()->value() >= 4 && !stoppedAt) {
            stoppedAt = scan->Progress()->value() + 1;
            QTest::mouseClick(scan->findChild<QPushButton*>(QStringLiteral("scanStop")),
                              Qt::LeftButton);
        }
    });
    stopper.start(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stoppedAt > 0 && !scan->Running(); }, 30000));
    stopper.stop();
    EXPECT_EQ(stoppedAt, 5);
    ASSERT_EQ(scan->Found().size(), 2u);
    EXPECT_EQ(scan->Found()[0].address, 1);
    EXPECT_EQ(scan->Found()[1].address, 3);
    ASSERT_EQ(scan->List()->count(), 2);
    EXPECT_EQ(scan->List()->item(1)->text().toStdString(),
              "Адрес 3: счетчик № 30303, DN 80, архив есть");
    EXPECT_EQ(scan->Status()->text().toStdString(),
              "Остановлено на адресе 5, найдено счетчиков: 2");
    EXPECT_EQ(scan->Progress()->value(), 5);
    // The line talks to the window's address again.
    EXPECT_EQ(form().Line().Address(), 1);
    Shot(scan, "charts-scan.png");

    scan->List()->setCurrentRow(1);
    QTest::mouseClick(scan->findChild<QPushButton*>(QStringLiteral("scanChoose")), Qt::LeftButton);
    EXPECT_EQ(form().UpDown1.Position(), 3);
    EXPECT_EQ(Widget<QLineEdit>(form().e_Nomer)->text(), "3");
    EXPECT_EQ(Widget<QLineEdit>(form().nomerdkf)->text().trimmed(), "30303");
    EXPECT_EQ(Widget<QLineEdit>(form().diameter)->text().trimmed(), "80");
    EXPECT_EQ(form().Line().Address(), 3);
    Shot(&window(), "charts-scan-chosen.png");
    scan->close();
    EXPECT_TRUE(errors().empty()) << errors().front();
}

}  // namespace
}  // namespace dkf::ui
