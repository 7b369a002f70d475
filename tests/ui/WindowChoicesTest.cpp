// What the window keeps for the operator: the choices remembered between runs, the period typed
// on the keyboard, and long texts shown whole.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>
#include <filesystem>

#include "UiFixture.h"
#include "app/DefaultPeriods.h"

namespace dkf::ui {
namespace {

class WindowChoices : public UiFixture {
protected:
    void SetUp() override {
        settings_ = std::filesystem::temp_directory_path() /
                    ("dkf-settings-" + std::to_string(::getpid()) + ".conf");
        std::filesystem::remove(settings_);
        SetUpSession(Options());
    }
    void TearDown() override {
        UiFixture::TearDown();
        std::filesystem::remove(settings_);
    }
    GuiOptions Options() const {
        GuiOptions o;
        o.settingsFile = settings_.string();
        return o;
    }
    // The window closed and the program started again.
    void Restart(const GuiOptions& options) {
        UiFixture::TearDown();
        SetUpSession(options);
    }
    void Type(const TEdit& field, const char* text) {
        auto* w = Widget<QLineEdit>(field);
        w->setFocus();
        w->selectAll();
        QTest::keyClicks(w, text);
        QTest::keyClick(w, Qt::Key_Return);
    }
    std::string Held() {
        const Period& p = form().Readout().period;
        return Format("%02d %02d.%02d.%04d", form().UpDown5.Position(), p.myD, p.myM, p.myG);
    }

    std::filesystem::path settings_;
};

// The clock of the session stands at 2024-03-15 10:20 (UiFixture).
TEST_F(WindowChoices, TheFirstRunStartsAtThePreviousMonthAndLaterRunsWhereTheOperatorLeft) {
    EXPECT_EQ(Held(), "00 01.02.2024");  // where 'dkfstat-cli month' reads
    EXPECT_EQ(form().den31.Text(), "1");
    EXPECT_EQ(form().mes12.Text(), "2");

    form().cbPort.SetText("/dev/null");  // a path that exists
    form().telefon.UserSelect(1);        // "модем"
    form().UpDown1.SetPosition(7);
    form().e_Nomer.SetText("7");
    QTest::mouseClick(Widget<QWidget>(form().RadioButton2), Qt::LeftButton);
    form().Line().SetFastMode(true);
    Type(form().den31, "13");
    Type(form().cas_poyas, "5");
    window().move(40, 50);
    const QPoint place = window().pos();
    Restart(Options());

    EXPECT_EQ(form().cbPort.Text(), "/dev/null");
    EXPECT_EQ(form().telefon.Text(), "модем");
    EXPECT_EQ(form().telefon.ItemIndex(), 1);
    EXPECT_EQ(form().UpDown1.Position(), 7);
    EXPECT_EQ(form().e_Nomer.Text(), "7");
    EXPECT_TRUE(form().RadioButton2.Checked());
    EXPECT_FALSE(form().RadioButton1.Checked());
    EXPECT_TRUE(form().Line().FastMode());
    EXPECT_EQ(Held(), "05 13.02.2024");
    EXPECT_EQ(form().e_DATA.Text(), "05:13-02");
    EXPECT_EQ(window().pos(), place);

    // Back at the default period: nothing remembered, the next run starts at its previous month.
    form().DateTimePicker1.SetDate(PreviousMonthStart(EncodeDateTime(2024, 3, 15, 10, 20)));
    form().DateTimePicker1CloseUp(&form());
    Type(form().cas_poyas, "0");
    Restart(Options());
    EXPECT_EQ(Held(), "00 01.02.2024");
    const QString text = [&] {
        QFile f(QString::fromStdString(settings_.string()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    EXPECT_FALSE(text.contains(QStringLiteral("period"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("address=7"))) << text.toStdString();

    // A port that is gone is not put back; --fast wins over the remembered choice.
    QFile::remove(QString::fromStdString(settings_.string()));
    form().cbPort.SetText("/dev/ttyDKF-gone");
    form().Line().SetFastMode(false);
    Restart(Options());
    EXPECT_NE(form().cbPort.Text(), "/dev/ttyDKF-gone");
    GuiOptions fast = Options();
    fast.fast = true;
    Restart(fast);
    EXPECT_TRUE(form().Line().FastMode());
    Restart(Options());
    EXPECT_FALSE(form().Line().FastMode());
}

// Hour, day, month and year take a typed value once it is confirmed; the day stays within the
// month; a value out of range gives the field its held value back; the date field takes a typed
// date the same way.
TEST_F(WindowChoices, ThePeriodIsTypedOnTheKeyboard) {
    struct Step {
        const TEdit* field;
        const char* typed;
        const char* held;  // hour, day.month.year after it
    };
    const Step steps[] = {
        {&form().den31, "31", "00 01.02.2024"},  // February has no 31st: the held day stays
        {&form().mes12, "1", "00 01.01.2024"},      {&form().den31, "31", "00 31.01.2024"},
        {&form().mes12, "2", "00 29.02.2024"},  // the day kept within February
        {&form().god, "2023", "00 28.02.2023"},     {&form().cas_poyas, "23", "23 28.02.2023"},
        {&form().den31, "32", "23 28.02.2023"},  // out of range: the held day again
        {&form().mes12, "0", "23 28.02.2023"},      {&form().god, "1999", "23 28.02.2023"},
        {&form().cas_poyas, "24", "23 28.02.2023"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.field->Name()) + " " + s.typed);
        Type(*s.field, s.typed);
        EXPECT_EQ(Held(), s.held);
        EXPECT_EQ(Widget<QLineEdit>(*s.field)->text().toStdString(), s.field->Text());
    }
    EXPECT_EQ(form().NMEST.Text(), "672");
    EXPECT_EQ(form().god.Text(), "2023");
    EXPECT_EQ(form().StringGrid1.Cells(0, 1), "23:28-02");

    // A year that is no integer is the runtime's error, as the field always said.
    Type(form().god, "20x3");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "''20x3'' is not a valid integer value");

    // The date field: 01.02.2024 is a few keystrokes, taken at Enter.
    auto* date = Widget<QDateEdit>(form().DateTimePicker1);
    date->setFocus();
    date->setSelectedSection(QDateTimeEdit::DaySection);
    QTest::keyClicks(date, "01022024");
    QTest::keyClick(date, Qt::Key_Return);
    EXPECT_EQ(Held(), "23 01.02.2024");
    EXPECT_EQ(form().den31.Text(), "1");
    EXPECT_EQ(form().NMEST.Text(), "696");
}

// The status line shows a long message shortened in the middle with the whole text in its
// tooltip; the elapsed-time box says what it counts; a value wider than its column is narrowed,
// not cut.
TEST_F(WindowChoices, LongTextsAreShownWhole) {
    const std::string message =
        "Таблица пуста: архив счетчика кончается последним полным часом до 10:20 15.03.2024";
    form().e1_DATA.SetText(message);
    auto* status = Widget<QLineEdit>(form().e1_DATA);
    EXPECT_EQ(status->toolTip().toStdString(), message);
    EXPECT_TRUE(status->text().contains(QChar(0x2026))) << status->text().toStdString();
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Таблица")));
    EXPECT_TRUE(status->text().endsWith(QStringLiteral("2024")));
    EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()),
              status->contentsRect().width());
    form().StringGrid1.SetCells(1, 1, "25916.0605469");
    // For people to look at: the window and its status line with the long message.
    EXPECT_TRUE(window().grab().save(OutputPath("dkfstat-long-status.png"), "PNG"));
    EXPECT_TRUE(status->grab().save(OutputPath("dkfstat-status-line.png"), "PNG"));
    // On a real display (xvfb-run), the screen with the status line's tooltip shown.
    QToolTip::showText(status->mapToGlobal(QPoint(4, status->height())), status->toolTip(), status);
    if (QTest::qWaitFor([] { return QToolTip::isVisible(); }, 1000)) {
        QTest::qWait(300);  // the display server draws what the windows painted
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        if (!screen.isNull()) screen.save(OutputPath("dkfstat-status-tooltip.png"), "PNG");
    }
    QToolTip::hideText();
    form().e1_DATA.SetText("COM_порт закрыт");
    EXPECT_EQ(status->text(), QStringLiteral("COM_порт закрыт"));
    EXPECT_TRUE(status->toolTip().isEmpty());

    EXPECT_FALSE(Widget<QLineEdit>(form().times)->toolTip().isEmpty());

    // A phone book entry wider than the link box is listed whole.
    const std::string entry = "+79001234567 Насосная станция 3, ввод 2 (резерв)";
    form().telefon.AddItem(entry);
    auto* link = Widget<QComboBox>(form().telefon);
    EXPECT_GE(link->view()->minimumWidth(),
              link->fontMetrics().horizontalAdvance(QString::fromStdString(entry)));
    EXPECT_EQ(link->geometry().width(), 179);

    form().StringGrid1.SetCells(1, 1, "25916.0605469");
    auto* grid = Widget<QTableWidget>(form().StringGrid1);
    QTableWidgetItem* item = grid->item(1, 1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->toolTip(), QStringLiteral("25916.0605469"));
    EXPECT_LE(QFontMetrics(item->font()).horizontalAdvance(item->text()), grid->columnWidth(1) - 6);
    // The window's bounds stay.
    EXPECT_EQ(grid->columnWidth(1), form().StringGrid1.ColWidth(1) + 1);
    EXPECT_EQ(status->geometry(), QRect(3, 45, 179, 21));
}

}  // namespace
}  // namespace dkf::ui
