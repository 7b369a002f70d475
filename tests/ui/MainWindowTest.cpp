// The window drawn from Form1 and bound to it both ways, under the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QFontInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "UiFixture.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "platform/SysUtils.h"
#include "ui/DropDownCombo.h"
#include "ui/MainWindow.h"
#include "ui/UpDownWidget.h"

namespace dkf::ui {
namespace {

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class MainWindowTest : public UiFixture {};

TEST_F(MainWindowTest, EveryControlDrawnAtItsBoundsInsideItsGroup) {
    EXPECT_EQ(window().windowTitle().toStdString(),
              "Программа для снятия  статистики с DKF-A  (версия 1.8.1)");
    EXPECT_EQ(window().size(), QSize(688, 651));
    // Equal minimum and maximum sizes mean that the operator cannot resize the window, so the
    // fixed bounds checked below stay valid.
    EXPECT_EQ(window().minimumSize(), window().maximumSize());
    for (TControl* c : form().AllControls()) {
        SCOPED_TRACE(c->Name());
        QWidget* w = window().WidgetFor(*c);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName().toStdString(), c->Name());
        // The form has no widget of its own in this mapping: its direct children must sit on the
        // window, and the others on the widget of their group. Bounds are relative to that parent,
        // as QWidget's geometry is.
        QWidget* parent = c->Parent() == &form() ? &window() : window().WidgetFor(*c->Parent());
        EXPECT_EQ(w->parentWidget(), parent);
        // Qt calls a widget visible only if its ancestors are too, so a control marked visible
        // inside a hidden group would fail here.
        EXPECT_EQ(w->isVisible(), c->Visible());
        const TRect& b = c->Bounds();
        if (dynamic_cast<TLabel*>(c) != nullptr) {
            EXPECT_EQ(w->pos(), QPoint(b.Left, b.Top));  // labels size themselves to the text
        } else if (c->Visible()) {
            EXPECT_EQ(w->geometry(), QRect(b.Left, b.Top, b.Width, b.Height));
        }
    }
    // The editor and its save button are hidden until the phone book is opened for editing.
    form().Memo1.SetVisible(true);
    // Both are shown through the controls and looked up as widgets, so this also proves that
    // hidden controls had widgets from the start.
    form().telekniga.SetVisible(true);
    EXPECT_TRUE(window().WidgetFor(form().Memo1)->isVisible());
    EXPECT_TRUE(window().WidgetFor(form().telekniga)->isVisible());
}

TEST_F(MainWindowTest, FontsFollowTheLayoutWithMetricCompatibleFaces) {
    struct Case {
        const TControl* control;
        int px;
        bool bold;
        QStringList families;
    };
    // Either face is accepted, since which of them is found depends on the fonts installed on the
    // machine.
    const QStringList tahoma{"Tahoma", "Liberation Sans"};
    const Case cases[] = {
        {&form().btnConnect, 11, false, tahoma},
        {&form().e_Nomer, 21, false, tahoma},
        {&form().Disp, 16, false, tahoma},
        {&form().StringGrid1, 9, false, tahoma},
        {&form().Label1, 13, true, tahoma},
        {&form().e1_DATA, 11, false, tahoma},
        {&form().Button2, 12, true, {"Courier New", "Liberation Mono"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control->Name());
        // QFontInfo describes the font that Qt really matched, not the one requested, so a missing
        // face or a substituted size shows up here.
        const QFontInfo info(window().WidgetFor(*c.control)->font());
        EXPECT_EQ(info.pixelSize(), c.px);
        EXPECT_EQ(info.bold(), c.bold);
        EXPECT_TRUE(c.families.contains(info.family())) << info.family().toStdString();
    }
}

TEST_F(MainWindowTest, RendersTheWindowToA688x651PngInTheLayoutsColours) {
    const QString path = OutputPath("dkfstat-window.png");
    ASSERT_TRUE(window().grab().save(path, "PNG"));
    // The picture is read back from the file, so the size and the probes below test what was
    // saved. The size holds at a device pixel ratio of 1; at 2 the grab would be 1376x1302.
    const QImage shot(path);
    ASSERT_EQ(shot.size(), QSize(688, 651));
    struct Probe {
        const char* where;
        QPoint at;
        QColor colour;
    };
    // Points are in window coordinates and must fall on bare background: if a control, a frame or
    // text is moved over one, its probe fails although the group's colour is right. The window's
    // own background comes from the palette's highlight colour, so it is not a fixed value as the
    // groups' are.
    const Probe probes[] = {
        {"window background", {2, 300}, QApplication::palette().color(QPalette::Highlight)},
        {"modem group", {120, 168}, QColor(153, 180, 209)},
        {"port group", {294, 143}, QColor(255, 0, 255)},
        {"address group", {148, 222}, QColor(166, 202, 240)},
        {"period group", {293, 362}, QColor(0, 255, 0)},
        {"readout group", {166, 425}, QColor(0, 255, 255)},
        {"output group", {284, 453}, QColor(192, 192, 192)},
        {"current data group", {108, 578}, QColor(255, 255, 0)},
    };
    for (const Probe& p : probes) {
        // Comparing names such as #ff00ff makes a failure readable and leaves the alpha channel
        // out.
        EXPECT_EQ(shot.pixelColor(p.at).name().toStdString(), p.colour.name().toStdString())
            << p.where;
    }
}

TEST_F(MainWindowTest, ClicksReachTheHandlersOfEnabledControlsOnly) {
    int connect = 0, disconnect = 0, nomer = 0, disp = 0;
    // Setting OnClick replaces the form's own handler, so the click on Connect only counts and
    // opens no port.
    form().btnConnect.OnClick = [&](TObject*) { ++connect; };
    form().btnDisconnect.OnClick = [&](TObject*) { ++disconnect; };
    form().e_Nomer.OnClick = [&](TObject*) { ++nomer; };
    form().Disp.OnClick = [&](TObject*) { ++disp; };
    QTest::mouseClick(Widget<QPushButton>(form().btnConnect), Qt::LeftButton);
    QTest::mouseClick(Widget<QPushButton>(form().btnDisconnect), Qt::LeftButton);  // disabled
    QTest::mouseClick(Widget<QLineEdit>(form().e_Nomer), Qt::LeftButton);
    QTest::mouseClick(Widget<QLineEdit>(form().Disp), Qt::LeftButton);
    EXPECT_EQ(connect, 1);
    EXPECT_EQ(disconnect, 0);
    EXPECT_EQ(nomer, 1);
    EXPECT_EQ(disp, 1);

    // The spinner's arrows move the control's position, within its limits, and its handlers
    // show the address.
    auto* spinner = Widget<UpDownWidget>(form().UpDown1);
    // The position starts at 1. Up makes it 2; the first Down brings it back to 1, and the second
    // changes nothing because 1 is the lower limit. Form and widget are both read, since the
    // address text passes from the spinner's handler to the control and from there to the line
    // edit.
    QTest::mouseClick(spinner->UpButton(), Qt::LeftButton);
    EXPECT_EQ(form().UpDown1.Position(), 2);
    EXPECT_EQ(form().e_Nomer.Text(), "2");
    EXPECT_EQ(Widget<QLineEdit>(form().e_Nomer)->text(), "2");
    QTest::mouseClick(spinner->DownButton(), Qt::LeftButton);
    QTest::mouseClick(spinner->DownButton(), Qt::LeftButton);
    EXPECT_EQ(form().UpDown1.Position(), 1);
    EXPECT_EQ(Widget<QLineEdit>(form().e_Nomer)->text(), "1");

    // Radio buttons: the control keeps the group; clicking the checked one changes nothing.
    QTest::mouseClick(Widget<QRadioButton>(form().RadioButton2), Qt::LeftButton);
    EXPECT_TRUE(form().RadioButton2.Checked());
    EXPECT_FALSE(form().RadioButton1.Checked());
    // The widget of the button that was not clicked must follow too, or the window would show two
    // choices while the control holds one.
    EXPECT_FALSE(Widget<QRadioButton>(form().RadioButton1)->isChecked());
    QTest::mouseClick(Widget<QRadioButton>(form().RadioButton2), Qt::LeftButton);
    EXPECT_TRUE(form().RadioButton2.Checked());
    EXPECT_TRUE(Widget<QRadioButton>(form().RadioButton2)->isChecked());
}

TEST_F(MainWindowTest, TypingReachesTheControlsAsTheOperatorsChanges) {
    std::vector<std::string> seen;
    form().god.OnChange = [&](TObject*) { seen.push_back(form().god.Text()); };
    // A period field takes its value once it is confirmed, not a half-typed one at every key.
    auto* god = Widget<QLineEdit>(form().god);
    // The field already holds 2024; without the selection the typed digits would be added to it
    // instead of replacing it.
    god->selectAll();
    QTest::keyClicks(god, "2023");
    EXPECT_EQ(form().god.Text(), "2024");
    EXPECT_TRUE(seen.empty());
    QTest::keyClick(god, Qt::Key_Return);
    EXPECT_EQ(form().god.Text(), "2023");
    // Exactly one change for four digits and Return: the handler sees the finished year and no
    // step on the way.
    EXPECT_EQ(seen, (std::vector<std::string>{"2023"}));

    auto* memo = Widget<QPlainTextEdit>(form().Memo1);
    form().Memo1.SetVisible(true);
    // The memo is hidden at first, and a hidden widget cannot take the focus, so it is made
    // visible before this.
    memo->setFocus();
    QTest::keyClicks(memo, "+79001234567");
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, "8 800 555");
    // Unlike the year field, the memo hands its text on without a confirming key: the second line
    // has no Return after it and is already in the control.
    EXPECT_EQ(form().Memo1.Lines(), (std::vector<std::string>{"+79001234567", "8 800 555"}));

    // The address field takes no typing: it is read-only and holds digits only.
    auto* nomer = Widget<QLineEdit>(form().e_Nomer);
    // The key goes straight to the widget, so it is the read-only state that keeps the address at
    // 1, not a lack of focus.
    QTest::keyClicks(nomer, "7");
    EXPECT_EQ(form().e_Nomer.Text(), "1");
}

TEST_F(MainWindowTest, AnErrorEndingAHandlerIsShownToTheOperator) {
    // Qt does not support exceptions that pass through its event loop, so the window has to catch
    // this one between the click and the handler; the fixture's errors() then holds the message
    // unchanged.
    form().Button1.OnClick = [](TObject*) { throw EConvertError("'x' is not a valid integer"); };
    QTest::mouseClick(Widget<QPushButton>(form().Button1), Qt::LeftButton);
    EXPECT_EQ(errors(), (std::vector<std::string>{"'x' is not a valid integer"}));
    // The window goes on serving the operator.
    int clicks = 0;
    // The same button is used again, so a state left behind by the failed call, such as a handler
    // still counted as running, would show.
    form().Button1.OnClick = [&](TObject*) { ++clicks; };
    QTest::mouseClick(Widget<QPushButton>(form().Button1), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(MainWindowTest, ControlChangesAreDrawnAtOnce) {
    form().e1_DATA.SetText("DKF адрес 1 ответил");
    form().ButtonM.SetCaption("Стоп");
    form().btnDisconnect.SetEnabled(true);
    // SetCells takes the column first and QTableWidget's item the row first: cell (3, 5) is read
    // below as item(5, 3). Cutting the grid to 10 rows afterwards must keep row 5.
    form().StringGrid1.SetCells(3, 5, "12.5");
    form().StringGrid1.SetRowCount(10);
    form().telefon.AddItem("+79001234567");
    // Index 2 is the entry just added: the list held two before, which the count of 3 below
    // confirms.
    form().telefon.SetItemIndex(2);
    form().DateTimePicker1.SetDateTime(EncodeDate(2023, 12, 31));
    form().Memo1.SetLines({"first", "second"});
    form().RadioButton2.SetChecked(true);

    // No events are processed between the changes above and these checks, so each change must
    // reach its widget within the setter's own call; an update left in the event queue would fail.
    EXPECT_EQ(Widget<QLineEdit>(form().e1_DATA)->text(), "DKF адрес 1 ответил");
    EXPECT_EQ(Widget<QPushButton>(form().ButtonM)->text(), "Стоп");
    EXPECT_TRUE(Widget<QPushButton>(form().btnDisconnect)->isEnabled());
    auto* grid = Widget<QTableWidget>(form().StringGrid1);
    EXPECT_EQ(grid->item(5, 3)->text(), "12.5");
    EXPECT_EQ(grid->item(0, 0)->text(), "Дата");
    EXPECT_EQ(grid->rowCount(), 10);
    auto* telefon = Widget<QComboBox>(form().telefon);
    EXPECT_EQ(telefon->count(), 3);
    EXPECT_EQ(telefon->currentText(), "+79001234567");
    EXPECT_EQ(Widget<QDateEdit>(form().DateTimePicker1)->date(), QDate(2023, 12, 31));
    EXPECT_EQ(Widget<QPlainTextEdit>(form().Memo1)->toPlainText(), "first\nsecond");
    EXPECT_TRUE(Widget<QRadioButton>(form().RadioButton2)->isChecked());
    // Only the second button was set, so the first one's widget must have been cleared by way of
    // the group.
    EXPECT_FALSE(Widget<QRadioButton>(form().RadioButton1)->isChecked());
}

TEST_F(MainWindowTest, ChangesFromCodeDoNotComeBackAsOperatorInput) {
    int godChanges = 0, pickerChanges = 0, portChanges = 0, portSelects = 0;
    form().god.OnChange = [&](TObject*) { ++godChanges; };
    form().DateTimePicker1.OnChange = [&](TObject*) { ++pickerChanges; };
    form().cbPort.OnChange = [&](TObject*) { ++portChanges; };
    form().cbPort.OnSelect = [&](TObject*) { ++portSelects; };

    // One is the right count here, not zero: SetText itself raises OnChange. If the line edit
    // reported the new text back as typing, the count would be 2. The picker and the port list
    // below raise nothing for changes from code.
    form().god.SetText("1999");  // the control's own change event, once
    form().DateTimePicker1.SetDateTime(EncodeDate(2020, 2, 29));
    form().cbPort.SetItems({"/dev/ttyS0", "/dev/ttyUSB0"});
    form().cbPort.SetItemIndex(1);
    // This text is in neither list entry, so the combo box must show free text and not fall back
    // to the item chosen before.
    form().cbPort.SetText("/dev/ttyACM0");
    // Signals that were only queued are delivered here, so a late echo is counted as well.
    QCoreApplication::processEvents();

    EXPECT_EQ(godChanges, 1);
    EXPECT_EQ(pickerChanges, 0);
    EXPECT_EQ(portChanges, 0);
    EXPECT_EQ(portSelects, 0);
    EXPECT_EQ(form().cbPort.Text(), "/dev/ttyACM0");
    EXPECT_EQ(Widget<QComboBox>(form().cbPort)->currentText(), "/dev/ttyACM0");
}

TEST_F(MainWindowTest, ComboBoxesForwardDropDownSelectionDoubleClickAndEntry) {
    // The port list is refilled before it opens, so the list shows the new ports.
    int dropDowns = 0;
    // The handler changes the list while the popup is about to open. The count of 2 and the second
    // port as current text show that the widget took the new items before it drew them.
    form().cbPort.OnDropDown = [&](TObject*) {
        ++dropDowns;
        form().cbPort.SetItems({"/dev/ttyS0", "/dev/ttyUSB0"});
        form().cbPort.SetItemIndex(1);
    };
    auto* ports = Widget<DropDownCombo>(form().cbPort);
    ports->showPopup();
    EXPECT_EQ(dropDowns, 1);
    EXPECT_TRUE(ports->view()->isVisible());
    EXPECT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->currentText(), "/dev/ttyUSB0");
    ports->hidePopup();

    // Choosing an item with the keyboard is the operator's selection.
    int selects = 0, changes = 0;
    form().cbPort.OnSelect = [&](TObject*) { ++selects; };
    form().cbPort.OnChange = [&](TObject*) { ++changes; };
    ports->setFocus();
    // The drop-down handler left index 1 chosen, so one Up lands on index 0. Had the list stood at
    // 0, the key would change nothing and neither event would come.
    QTest::keyClick(ports, Qt::Key_Up);
    EXPECT_EQ(form().cbPort.ItemIndex(), 0);
    EXPECT_EQ(form().cbPort.Text(), "/dev/ttyS0");
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(changes, 1);

    // A double click in the phone number's field opens the phone book editor.
    auto* telefon = Widget<QComboBox>(form().telefon);
    // The text field of an editable combo box is a child widget with its own mouse events, so the
    // double click has to go there and not to the combo box.
    QTest::mouseDClick(telefon->lineEdit(), Qt::LeftButton);
    EXPECT_TRUE(form().Memo1.Visible());
    EXPECT_TRUE(form().telekniga.Visible());
    EXPECT_TRUE(window().WidgetFor(form().Memo1)->isVisible());

    // The printer choice learns when it gets the focus (once, not again when its own list
    // closes) and when a printer is chosen.
    int enters = 0, printerSelects = 0;
    // The handler refills the list on entry, as a lookup of printers would; a second entry would
    // run it again and could drop the operator's choice.
    form().printerall.OnEnter = [&](TObject*) {
        ++enters;
        form().printerall.SetItems({"office", "lab"});
    };
    form().printerall.OnSelect = [&](TObject*) { ++printerSelects; };
    auto* printers = Widget<QComboBox>(form().printerall);
    printers->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(enters, 1);
    // Closing the popup gives the focus back to the combo box. That return must not count as a new
    // entry, and events are processed so that a late one is noticed.
    printers->showPopup();
    printers->hidePopup();
    QCoreApplication::processEvents();
    EXPECT_EQ(enters, 1);
    // One Down ends on the first item, office, so filling the list had left no item chosen.
    QTest::keyClick(printers, Qt::Key_Down);
    EXPECT_EQ(printerSelects, 1);
    EXPECT_EQ(form().printerall.Text(), "office");
}

TEST_F(MainWindowTest, DatePickerReportsTheChosenDateThenTheCalendarClosing) {
    std::vector<std::string> events;
    form().DateTimePicker1.OnChange = [&](TObject*) { events.push_back("change"); };
    form().DateTimePicker1.OnCloseUp = [&](TObject*) { events.push_back("closeup"); };
    // The handlers are already in place, so a change reported for this setting from code would
    // stand first in events. The 59 minutes past midnight are there to be lost if the picker wrote
    // back a bare date.
    form().DateTimePicker1.SetDateTime(EncodeDate(2024, 3, 15) + EncodeTime(0, 59, 0, 0));
    auto* picker = Widget<QDateEdit>(form().DateTimePicker1);
    // QDateEdit has a calendar only when its popup is enabled, so this also checks that setting.
    QCalendarWidget* calendar = picker->calendarWidget();
    ASSERT_NE(calendar, nullptr);

    // The drop-down button at the right edge opens the calendar.
    QTest::mouseClick(picker, Qt::LeftButton, {},
                      QPoint(picker->width() - 6, picker->height() / 2));
    // The popup may take a few turns of the event loop to appear; keys sent before that would not
    // reach the day table.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calendar->isVisible(); }, 2000));
    // The calendar's day table takes the keys: the next day, then Enter chooses it.
    auto* days = calendar->findChild<QAbstractItemView*>();
    ASSERT_NE(days, nullptr);
    // Right moves from the 15th to the 16th, and Return confirms it and closes the calendar.
    QTest::keyClick(days, Qt::Key_Right);
    QTest::keyClick(days, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 2; }, 2000));
    // The order matters to handlers: when the closing is reported, the control must already hold
    // the new date.
    EXPECT_EQ(events, (std::vector<std::string>{"change", "closeup"}));
    // The date changes; the time of day the control held stays.
    EXPECT_EQ(form().DateTimePicker1.DateTime(), EncodeDate(2024, 3, 16) + EncodeTime(0, 59, 0, 0));
}

TEST_F(MainWindowTest, StopClickRunsNestedInsideTheWaitingHandler) {
    // As the readout buttons do: the first click runs and waits; a click while it waits ends it.
    bool running = false, stop = false;
    int nested = 0;
    // One handler plays both parts. The first click finds running false, sets it and waits; the
    // click from the timer comes in through WaitMessage, finds it true, sets stop and returns;
    // only then does the first call leave its loop. Setting running after the wait would make the
    // second click start another wait.
    form().ButtonM.OnClick = [&](TObject*) {
        if (running) {
            ++nested;
            stop = true;
            return;
        }
        running = true;
        form().ButtonM.SetCaption("Стоп");
        while (!stop) form().Loop().WaitMessage();
        form().ButtonM.SetCaption("За месяц");
        running = false;
    };
    form().ButtonM.SetEnabled(true);
    auto* button = Widget<QPushButton>(form().ButtonM);
    // The timer is set before the click because the click does not return until the handler ends.
    // It fires inside the handler's own wait, where the caption must already have changed.
    QTimer::singleShot(60, button, [button] {
        EXPECT_EQ(button->text(), "Стоп");
        QTest::mouseClick(button, Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);  // returns when the handler has ended
    EXPECT_EQ(nested, 1);
    EXPECT_FALSE(running);
    EXPECT_EQ(button->text(), "За месяц");
}

TEST_F(MainWindowTest, CloseDuringAWaitingHandlerWaitsForItsEnd) {
    bool done = false;
    bool visibleAfterClose = false, pendingAfterClose = false;
    // At 30 ms the close arrives while the handler waits, and at 120 ms done ends the wait. In
    // between, the window must stay visible with the close noted as pending. The flags are stored
    // here and checked after the click, when the handler has ended.
    form().Button1.OnClick = [&](TObject*) {
        QTimer::singleShot(30, &window(), [&] {
            window().close();
            visibleAfterClose = window().isVisible();
            pendingAfterClose = window().ClosePending();
        });
        QTimer::singleShot(120, &window(), [&] { done = true; });
        // Form1's controls are used after the close came in: it must still be there.
        int passes = 0;
        while (!done) {
            form().Loop().WaitMessage();
            // Writing to the form on each pass would touch destroyed objects if the close had been
            // carried out at once.
            form().Disp.SetText(std::to_string(++passes));
        }
    };
    QTest::mouseClick(Widget<QPushButton>(form().Button1), Qt::LeftButton);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_TRUE(pendingAfterClose);
    // The postponed close follows the handler's end without a second request, perhaps only after
    // another turn of the event loop, so the test waits for it; the pending mark must then be
    // gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().isVisible(); }, 2000));
    EXPECT_FALSE(window().ClosePending());
}

TEST_F(MainWindowTest, FastExchangeIsAnEntryOfTheContextMenuOffByDefault) {
    EXPECT_EQ(window().contextMenuPolicy(), Qt::ActionsContextMenu);
    auto* fast = window().findChild<QAction*>(QStringLiteral("fastMode"));
    ASSERT_NE(fast, nullptr);
    // Under ActionsContextMenu the menu consists of the widget's own actions, so being a child of
    // the window is not enough: the action must be in this list.
    ASSERT_TRUE(window().actions().contains(fast));
    EXPECT_TRUE(fast->isCheckable());
    EXPECT_FALSE(fast->isChecked());
    EXPECT_FALSE(form().Line().FastMode());
    // Triggering a checkable action toggles it, as a click on the menu entry does, so two triggers
    // lead to on and back to off.
    fast->trigger();
    EXPECT_TRUE(form().Line().FastMode());
    fast->trigger();
    EXPECT_FALSE(form().Line().FastMode());
}

// The reply time-out of the context menu: milliseconds typed into its dialog, 0 for the link's own.
TEST_F(MainWindowTest, ReplyTimeOutIsAnEntryOfTheContextMenu) {
    auto* timeout = window().findChild<QAction*>(QStringLiteral("replyTimeout"));
    ASSERT_NE(timeout, nullptr);
    ASSERT_TRUE(window().actions().contains(timeout));
    const auto answer = [](int ms) {
        // The dialog blocks the code that triggers it, so the answer is queued beforehand and runs
        // in the dialog's own event loop. It looks through the top-level widgets because the test
        // has no pointer to the dialog, and skips a closed one that still exists.
        QTimer::singleShot(0, [ms] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QInputDialog*>(w); d && d->isVisible()) {
                    d->setIntValue(ms);
                    d->accept();
                }
            }
        });
    };
    EXPECT_EQ(form().Line().ReplyTimeoutMs(), std::nullopt);
    answer(3000);
    timeout->trigger();
    EXPECT_EQ(form().Line().ReplyTimeoutMs(), 3000);
    // 3000 ms give 150 ticks, so one tick is 20 ms.
    EXPECT_EQ(form().Line().ReplyTimeoutTicks(), 150);
    answer(0);
    timeout->trigger();
    // Zero is not stored as a time-out of 0 ms: it clears the setting, and the link's own value of
    // 20 ticks, or 400 ms, applies again.
    EXPECT_EQ(form().Line().ReplyTimeoutMs(), std::nullopt);
    EXPECT_EQ(form().Line().ReplyTimeoutTicks(), 20);
}

TEST_F(MainWindowTest, IdleCloseRunsTheCloseHandlerAndCloses) {
    // A marker text: if the close handler wrote a status message for a port that was never open,
    // it would replace this one.
    form().e1_DATA.SetText("something else");
    window().close();
    EXPECT_FALSE(window().isVisible());
    // The port is closed: the close handler changed nothing but closing.
    EXPECT_EQ(form().e1_DATA.Text(), "something else");
    EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace dkf::ui
