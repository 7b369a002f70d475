/*
 * Builds a widget for each kind of control it knows and keeps the two in step in both directions.
 * Bind makes the widget, stores a refresh function for it and registers an observer, so a change
 * of the control redraws the widget. Operator input takes the other path: a widget's signal or
 * event calls Forward, which runs the control's method as a handler and then refreshes the widget
 * from the control. The counter syncing_ tells the two apart, since a widget changed by refresh
 * may signal as if it had been edited. The counter handlerDepth_ holds back closing until the
 * handlers have returned.
 */
#include "ui/MainWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QDateEdit>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QTimeEdit>
#include <algorithm>
#include <memory>

#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "ui/Appearance.h"
#include "ui/DropDownCombo.h"
#include "ui/EventHook.h"
#include "ui/GroupFrame.h"
#include "ui/LogoWidget.h"
#include "ui/UpDownWidget.h"

namespace dkf::ui {

namespace {

QRect ToQRect(const TRect& r) {
    return QRect(r.Left, r.Top, r.Width, r.Height);
}

QDate ToQDate(TDateTime dt) {
    Word y = 0, m = 0, d = 0;
    DecodeDate(dt, y, m, d);
    return QDate(y, m, d);
}

TDateTime FromQDate(const QDate& d) {
    return EncodeDate(static_cast<Word>(d.year()), static_cast<Word>(d.month()),
                      static_cast<Word>(d.day()));
}

QTime ToQTime(TDateTime dt) {
    Word h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(dt, h, m, s, ms);
    return QTime(h, m, s, ms);
}

TDateTime FromQTime(const QTime& t) {
    return EncodeTime(static_cast<Word>(t.hour()), static_cast<Word>(t.minute()),
                      static_cast<Word>(t.second()), static_cast<Word>(t.msec()));
}

// Logical lines of the editor: a trailing line break does not start a line of its own.
std::vector<std::string> LinesOf(const QPlainTextEdit& e) {
    std::vector<std::string> lines;
    const QString text = e.toPlainText();
    if (text.isEmpty()) return lines;
    QStringList parts = text.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and "" and gives two lines. A lone "\n" still gives one empty
    // line, while an empty editor gives none.
    if (parts.size() > 1 && parts.back().isEmpty()) parts.removeLast();
    for (const QString& p : parts) lines.push_back(ToStdString(p));
    return lines;
}

QString JoinLines(const std::vector<std::string>& lines) {
    QStringList parts;
    for (const std::string& l : lines) parts << ToQString(l);
    return parts.join(QLatin1Char('\n'));
}

// Background and text colours of one widget, set on the widget itself so that nothing depends on
// what its parent's palette says. A text colour the layout chose explicitly holds in every state;
// the system text colour greys out when the widget is disabled.
void ApplyColors(QWidget* w, QPalette::ColorRole bgRole, const QColor& bg,
                 QPalette::ColorRole fgRole, const TFont& font) {
    QPalette pal = w->palette();
    const QColor fg = ToQColor(font.Color);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, bgRole, bg);
        if (group != QPalette::Disabled || !IsSystemColor(font.Color)) {
            pal.setColor(group, fgRole, fg);
        } else {
            pal.setColor(group, fgRole, QApplication::palette().color(group, fgRole));
        }
    }
    // Setting a palette sends a change event and repaints, so an equal one is not set again.
    if (pal != w->palette()) w->setPalette(pal);
}

void ApplyCommon(const TControl& c, QWidget* w, const QRect& r) {
    // The values are compared first because refresh runs at every change of the control, whatever
    // changed.
    if (w->geometry() != r) w->setGeometry(r);
    w->setEnabled(c.Enabled());
    const QFont f = ToQFont(c.Font());
    if (w->font() != f) w->setFont(f);
    // Equal values here mean that the two disagree. isHidden is the widget's own state; isVisible
    // would also be false while the window itself is not yet shown.
    if (w->isHidden() == c.Visible()) w->setHidden(!c.Visible());
}

void ApplyCommon(const TControl& c, QWidget* w) {
    ApplyCommon(c, w, ToQRect(c.Bounds()));
}

// A cell's text wider than its column is drawn narrowed, never cut; its tooltip holds it too.
void FitCell(QTableWidgetItem& item, const QFontMetrics& fm, int columnWidth) {
    const int room = columnWidth - 6;  // the cell's margins
    const int needed = fm.horizontalAdvance(item.text());
    // A text that fits loses the narrowing and the tooltip a longer one left behind. A column with
    // no usable room takes this way too, as no stretch could help it.
    if (needed <= room || room <= 0) {
        if (item.data(Qt::FontRole).isValid()) item.setData(Qt::FontRole, QVariant());
        if (!item.toolTip().isEmpty()) item.setToolTip(QString());
        return;
    }
    // The stretch is worked out from the table's font, not the item's, so narrowing does not add
    // up from one refresh to the next.
    QFont f = item.tableWidget() ? item.tableWidget()->font() : QFont();
    // With 58 pixels of room and 80 needed the stretch is 72 percent. It stops at 55, and beyond
    // that the tooltip is where the text can be read whole.
    f.setStretch(std::max(55, 100 * room / needed));
    if (item.font() != f) item.setFont(f);
    if (item.toolTip() != item.text()) item.setToolTip(item.text());
}

// A button caption is plain text: '&' is no accelerator here.
QString PlainCaption(const std::string& s) {
    return ToQString(s).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

MainWindow::MainWindow(TForm1& form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName(ToQString(form.Name()));
    setWindowTitle(ToQString(form.Caption()));
    setWindowIcon(AppIcon());
    setFixedSize(form.ClientWidth(), form.ClientHeight());
    setFont(ToQFont(form.Font()));
    bindings_.reserve(form.AllControls().size());
    // A container must stand before its children in this list: a child bound first would be placed
    // on the window itself.
    for (TControl* c : form.AllControls()) Bind(*c);
    // The window's font and background come from the form, which is not among the bindings and so
    // needs an observer of its own.
    formObserver_ = form_.AddObserver([this] {
        setFont(ToQFont(form_.Font()));
        update();
    });

    // Settings outside the layout: the context menu of the window's background.
    auto* fast = new QAction(QStringLiteral("Быстрый обмен: ответ без паузы 100 мс"), this);
    fast->setObjectName(QStringLiteral("fastMode"));
    fast->setCheckable(true);
    // Set before the signal is connected, so loading the state does not write it back to the line.
    fast->setChecked(form_.Line().FastMode());
    connect(fast, &QAction::toggled, this, [this](bool on) { form_.Line().SetFastMode(on); });
    addAction(fast);
    // Over a network or a slow radio link the replies take longer than on a cable.
    auto* timeout = new QAction(QStringLiteral("Время ожидания ответа..."), this);
    timeout->setObjectName(QStringLiteral("replyTimeout"));
    connect(timeout, &QAction::triggered, this, [this] {
        bool ok = false;
        // A timeout that is not set is offered as 0; the dialog accepts 0 to 60000 in steps of
        // 100.
        const int ms = QInputDialog::getInt(
            this, QStringLiteral("Время ожидания ответа"),
            QStringLiteral("Ожидание ответа счетчика, мс (0 - по умолчанию: 0,4 с на COM порту, "
                           "2 с через модем или сеть):"),
            form_.Line().ReplyTimeoutMs().value_or(0), 0, 60000, 100, &ok);
        if (!ok) return;
        // 0 clears the setting, 5 is raised to 20, and 1500 is taken as it is. Cancelling leaves
        // the old value.
        form_.Line().SetReplyTimeoutMs(ms > 0 ? std::optional<int>(std::max(ms, 20))
                                              : std::nullopt);
    });
    addAction(timeout);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

MainWindow::~MainWindow() {
    // The observers capture this window, so they must go before it does. The form and its controls
    // therefore have to outlive the window.
    form_.RemoveObserver(formObserver_);
    for (const Binding& b : bindings_) b.control->RemoveObserver(b.observer);
}

QWidget* MainWindow::WidgetFor(const TControl& c) const {
    auto it = index_.find(&c);
    // Null for a control that has no binding, so callers must check.
    return it == index_.end() ? nullptr : bindings_[it->second].widget;
}

QWidget* MainWindow::ParentWidgetOf(const TControl& c) const {
    // Controls placed directly on the form, and those whose container has no widget, become
    // children of the window. The cast is needed because a const method hands out the window as a
    // parent.
    if (c.Parent() == nullptr || c.Parent() == &form_) return const_cast<MainWindow*>(this);
    QWidget* w = WidgetFor(*c.Parent());
    return w ? w : const_cast<MainWindow*>(this);
}

void MainWindow::Bind(TControl& c) {
    QWidget* parent = ParentWidgetOf(c);
    std::function<void()> refresh;
    QWidget* w = nullptr;
    // The first cast that succeeds decides. A control class derived from another one in this chain
    // has to be tested before its base, or it would get the base's widget.
    if (auto* x = dynamic_cast<TLabel*>(&c)) {
        w = BindLabel(*x, parent, refresh);
    } else if (auto* x = dynamic_cast<TGroupBox*>(&c)) {
        w = BindGroup(*x, parent, refresh);
    } else if (auto* x = dynamic_cast<TImage*>(&c)) {
        w = BindImage(*x, parent, refresh);
    } else if (auto* x = dynamic_cast<TButton*>(&c)) {
        w = BindButton(*x, parent, refresh);
    } else if (auto* x = dynamic_cast<TEdit*>(&c)) {
        w = BindEdit(*x, parent, refresh);
    } else if (auto* x = dynamic_cast<TComboBox*>(&c)) {
        w = BindCombo(*x, parent, refresh);
    } else if (auto* x = dynamic_cast<TUpDown*>(&c)) {
        w = BindUpDown(*x, parent, refresh);
    } else if (auto* x = dynamic_cast<TRadioButton*>(&c)) {
        w = BindRadio(*x, parent, refresh);
    } else if (auto* x = dynamic_cast<TStringGrid*>(&c)) {
        w = BindGrid(*x, parent, refresh);
    } else if (auto* x = dynamic_cast<TDateTimePicker*>(&c)) {
        w = BindDatePicker(*x, parent, refresh);
    } else if (auto* x = dynamic_cast<TMemo*>(&c)) {
        w = BindMemo(*x, parent, refresh);
    } else {
        return;  // a kind of control this window does not draw
    }
    w->setObjectName(ToQString(c.Name()));
    // The observer keeps the index its binding is about to get, not a pointer, so growth of the
    // vector cannot leave it dangling. It looks the binding up when it fires, which is why the
    // binding has to be stored before the control next changes.
    const std::size_t i = bindings_.size();
    const int observer = c.AddObserver([this, i] {
        ++syncing_;
        bindings_[i].refresh();
        --syncing_;
    });
    bindings_.push_back(Binding{&c, w, std::move(refresh), observer});
    index_.emplace(&c, i);
    // The first refresh loads the control's present state. syncing_ is a counter, not a flag,
    // because one refresh may run inside another, and the inner one must not end the outer one's
    // protection.
    ++syncing_;
    bindings_[i].refresh();
    --syncing_;
}

void MainWindow::Refresh(const TControl& c) {
    auto it = index_.find(&c);
    if (it == index_.end()) return;
    ++syncing_;
    bindings_[it->second].refresh();
    --syncing_;
}

bool MainWindow::HandlerRunning() const {
    // The first count covers handlers started from this window, the second the form's event loop
    // while it is pumping for a handler that waits.
    return handlerDepth_ > 0 || form_.Loop().Depth() > 0;
}

void MainWindow::Forward(const TControl& c, const std::function<void()>& input) {
    if (syncing_ > 0) return;
    // A handler may pump events while it waits, so another Forward or a close can arrive before
    // RunHandler returns. The depth then is 2 or more, and only the outermost call brings it back
    // to 0.
    ++handlerDepth_;
    RunHandler(form_.Loop(), input);
    --handlerDepth_;
    Refresh(c);
    // Only the outermost handler takes up a delayed close. The close is queued, so the widget's
    // signal that led here has returned before the window starts to close.
    if (handlerDepth_ == 0 && closePending_) {
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (inFormClose_) {
        // Closed again while the close handler hangs up: the first close goes on.
        closePending_ = true;
        event->ignore();
        return;
    }
    // FormClose runs once, however often closing is tried: a close repeated after a delay passes
    // over this block.
    if (!formClosed_) {
        // Runs nested when a handler is waiting, as a click on Disconnect would: it ends the
        // running operation by closing the port.
        inFormClose_ = true;
        // Counted as a handler, so that input forwarded while FormClose pumps events does not find
        // the depth at 0 and queue a close of its own.
        ++handlerDepth_;
        RunHandler(form_.Loop(), [this] { form_.FormClose(&form_); });
        --handlerDepth_;
        inFormClose_ = false;
        formClosed_ = true;
    }
    // Say a handler is waiting and the operator closes the window: FormClose runs, the depth is
    // still 1, and the close is refused but remembered. When that handler returns, Forward queues
    // a second close, which finds formClosed_ set and nothing running, and is accepted.
    if (HandlerRunning()) {
        // Form1 must outlive the handler that is still waiting inside the pump.
        closePending_ = true;
        event->ignore();
        return;
    }
    closePending_ = false;
    event->accept();
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Reads the form's colour at each paint, so the update() in the form's observer is enough to
    // show a new one.
    p.fillRect(rect(), ToQColor(form_.Color()));
}

QWidget* MainWindow::BindLabel(TLabel& c, QWidget* parent, std::function<void()>& refresh) {
    auto* w = new QLabel(parent);
    w->setTextFormat(Qt::PlainText);
    w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The background is not filled, so what lies behind the label shows through.
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->setAutoFillBackground(false);
    refresh = [&c, w] {
        // Caption and font must be in place before the size hint is taken, as it is measured from
        // both.
        const QString text = ToQString(c.Caption());
        if (w->text() != text) w->setText(text);
        const QFont f = ToQFont(c.Font());
        if (w->font() != f) w->setFont(f);
        // Labels size themselves to their caption.
        const QSize hint = w->sizeHint();
        // The control gives the position and the least height, the text the width: a caption 120
        // wide in a control 80 wide gets 120.
        ApplyCommon(c, w,
                    QRect(c.Bounds().Left, c.Bounds().Top, hint.width(),
                          std::max(hint.height(), c.Bounds().Height)));
        ApplyColors(w, QPalette::Window, ToQColor(c.Color()), QPalette::WindowText, c.Font());
    };
    return w;
}

QWidget* MainWindow::BindGroup(TGroupBox& c, QWidget* parent, std::function<void()>& refresh) {
    auto* w = new GroupFrame(parent);
    refresh = [&c, w] {
        ApplyCommon(c, w);
        w->SetCaption(ToQString(c.Caption()));
        w->SetColor(ToQColor(c.Color()));
        ApplyColors(w, QPalette::Window, ToQColor(c.Color()), QPalette::WindowText, c.Font());
    };
    return w;
}

QWidget* MainWindow::BindImage(TImage& c, QWidget* parent, std::function<void()>& refresh) {
    auto* w = new LogoWidget(parent);
    // The control supplies bounds, font and state; the picture is drawn by the widget.
    refresh = [&c, w] { ApplyCommon(c, w); };
    return w;
}

QWidget* MainWindow::BindButton(TButton& c, QWidget* parent, std::function<void()>& refresh) {
    auto* w = new QPushButton(parent);
    w->setAutoDefault(false);
    // The outer lambda only forwards. Click itself runs inside the handler, as do the other inputs
    // bound below.
    connect(w, &QPushButton::clicked, this, [this, &c] { Forward(c, [&c] { c.Click(); }); });
    refresh = [&c, w] {
        ApplyCommon(c, w);
        const QString text = PlainCaption(c.Caption());
        if (w->text() != text) w->setText(text);
        ApplyColors(w, QPalette::Button, ToQColor(c.Color()), QPalette::ButtonText, c.Font());
    };
    return w;
}

QWidget* MainWindow::BindEdit(TEdit& c, QWidget* parent, std::function<void()>& refresh) {
    auto* w = new QLineEdit(parent);
    // The status line shows a long message whole: shortened in the middle while it is not being
    // edited, the full text in its tooltip.
    const bool elide = &c == &form_.e1_DATA;
    if (&c == &form_.times) {
        w->setToolTip(QStringLiteral("Время ожидания ответа счетчика, с"));
    }
    // What the field should hold right now: the whole text while it has the focus, otherwise the
    // text cut to the room inside its frame, reckoned as at least 10 pixels.
    const auto shown = [&c, w, elide] {
        const QString text = ToQString(c.Text());
        if (!elide || w->hasFocus()) return text;
        const int room = w->contentsRect().width() - 8;
        return w->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(room, 10));
    };
    // The period's fields take a typed value when it is confirmed (Enter, or leaving the field),
    // not at every key: a half-typed "2" is no year.
    const bool typedPeriod =
        &c == &form_.cas_poyas || &c == &form_.den31 || &c == &form_.mes12 || &c == &form_.god;
    if (typedPeriod) {
        connect(w, &QLineEdit::editingFinished, this, [this, &c, w] {
            // editingFinished also comes when the field is left untouched; an equal text then runs
            // no handler.
            if (w->text() == ToQString(c.Text())) return;
            Forward(c, [this, &c, s = ToStdString(w->text())] { form_.PeriodTyped(c, s); });
        });
    } else {
        // textEdited comes from the operator's typing and not from setText, so a refresh does not
        // return through here. The text is copied before the handler starts, since the handler may
        // change the field.
        connect(w, &QLineEdit::textEdited, this, [this, &c](const QString& text) {
            Forward(c, [&c, s = ToStdString(text)] { c.SetText(s); });
        });
    }
    EventHook::Install(w, [this, &c, w](QEvent* e) {
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(e);
            // A click counts on release, with the left button and the pointer still over the
            // field. A press dragged off the field and released outside is no click.
            if (me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint())) {
                Forward(c, [&c] { c.Click(); });
            }
        }
        return false;
    });
    refresh = [&c, w, elide, shown] {
        ApplyCommon(c, w);
        w->setReadOnly(c.ReadOnly());
        // A limit of 0 or less means none and is set to 32767, the widget's own default. It goes
        // before the text, which would otherwise be cut to the old limit.
        w->setMaxLength(c.MaxLength() > 0 ? c.MaxLength() : 32767);
        // Made once and owned by the field. The pattern accepts an empty text as well, so
        // editingFinished is still sent for a field that was cleared.
        if (c.NumbersOnly() && w->validator() == nullptr) {
            w->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), w));
        }
        const QString text = shown();
        if (w->text() != text) {
            w->setText(text);
            // A text set from code shows its beginning, as a field of the window framework does.
            if (!w->hasFocus()) w->setCursorPosition(0);
        }
        if (elide) {
            // The tooltip is set only while the text is shortened, and goes away when the field
            // shows it whole.
            const QString full = ToQString(c.Text());
            const QString tip = text == full ? QString() : full;
            if (w->toolTip() != tip) w->setToolTip(tip);
        }
        ApplyColors(w, QPalette::Base, ToQColor(c.Color()), QPalette::Text, c.Font());
    };
    if (elide) {
        // Editing works on the whole text; leaving the field shortens it again.
        EventHook::Install(w, [this, &c](QEvent* e) {
            if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut ||
                e->type() == QEvent::Resize) {
                // Queued, because the hook sees the event before the field has acted on it. By the
                // time Refresh runs, hasFocus and the width already have their new values.
                QMetaObject::invokeMethod(
                    this, [this, &c] { Refresh(c); }, Qt::QueuedConnection);
            }
            return false;
        });
    }
    return w;
}

QWidget* MainWindow::BindCombo(TComboBox& c, QWidget* parent, std::function<void()>& refresh) {
    auto* w = new DropDownCombo(parent);
    // The box has no line edit until it is editable, so this comes before lineEdit(). NoInsert
    // keeps Enter from adding the typed text to the list, and without a completer the text stays
    // as typed.
    w->setEditable(true);
    w->setInsertPolicy(QComboBox::NoInsert);
    w->setCompleter(nullptr);
    QLineEdit* edit = w->lineEdit();
    // Entries that the drop-down handler puts into the control reach the list through the refresh
    // at the end of Forward.
    w->SetBeforePopup([this, &c] { Forward(c, [&c] { c.UserDropDown(); }); });
    // activated is sent for the operator's choice, even of the entry already chosen, but not for
    // setCurrentIndex, so refresh does not trigger it.
    connect(w, &QComboBox::activated, this,
            [this, &c](int index) { Forward(c, [&c, index] { c.UserSelect(index); }); });
    connect(edit, &QLineEdit::textEdited, this, [this, &c](const QString& text) {
        Forward(c, [&c, s = ToStdString(text)] { c.UserType(s); });
    });
    auto dblClick = [this, &c](QEvent* e) {
        if (e->type() == QEvent::MouseButtonDblClick) Forward(c, [&c] { c.UserDblClick(); });
        return false;
    };
    // The text part is a child widget with mouse events of its own, so both it and the box need
    // the hook.
    EventHook::Install(w, dblClick);
    EventHook::Install(edit, dblClick);
    EventHook::Install(w, [this, &c](QEvent* e) {
        if (e->type() == QEvent::FocusIn) {
            // Focus coming back from the box's own list or from another window is no entry.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
                Forward(c, [&c] { c.UserEnter(); });
            }
        }
        return false;
    });
    refresh = [&c, w, edit] {
        ApplyCommon(c, w);
        w->setMaxVisibleItems(c.DropDownCount());
        const auto& items = c.Items();
        // The list is rebuilt only when an entry differs. The loop stops at the first difference,
        // and a different count skips it altogether.
        bool same = w->count() == static_cast<int>(items.size());
        for (int i = 0; same && i < w->count(); ++i) {
            same = w->itemText(i) == ToQString(items[static_cast<std::size_t>(i)]);
        }
        // Taken before clear(), which empties the text and loses the cursor.
        const int cursor = edit->cursorPosition();
        if (!same) {
            w->clear();
            for (const std::string& s : items) w->addItem(ToQString(s));
        }
        if (!same) {
            // Entries are shown whole in the list, however narrow the box.
            int widest = 0;
            for (int i = 0; i < w->count(); ++i)
                widest = std::max(widest, w->fontMetrics().horizontalAdvance(w->itemText(i)));
            // The list is at least as wide as the box, and 24 pixels wider than its longest entry
            // when that is more.
            w->view()->setMinimumWidth(std::max(w->width(), widest + 24));
        }
        // The index goes before the text, because choosing an entry overwrites the edit field. The
        // control's text may be a typed one that is not in the list, and it has to win.
        if (w->currentIndex() != c.ItemIndex()) w->setCurrentIndex(c.ItemIndex());
        const QString text = ToQString(c.Text());
        if (w->currentText() != text) {
            w->setEditText(text);
            // Setting the text moves the cursor to its end, which would disturb typing. The old
            // place is restored, held within the new text: 5 becomes 3 when only three characters
            // are left.
            if (edit->hasFocus()) edit->setCursorPosition(std::min(cursor, int(text.size())));
        }
        // A text wider than the box is read whole in the tooltip.
        const QString tip =
            edit->fontMetrics().horizontalAdvance(text) > edit->width() - 4 ? text : QString();
        if (w->toolTip() != tip) w->setToolTip(tip);
        ApplyColors(w, QPalette::Base, ToQColor(c.Color()), QPalette::Text, c.Font());
        // The edit field has its own palette, so the box's colours are given to it as well.
        ApplyColors(edit, QPalette::Base, ToQColor(c.Color()), QPalette::Text, c.Font());
    };
    return w;
}

QWidget* MainWindow::BindUpDown(TUpDown& c, QWidget* parent, std::function<void()>& refresh) {
    auto* w = new UpDownWidget(parent);
    // Press and release are two separate inputs, so the control knows how long an arrow is held.
    connect(w, &UpDownWidget::ArrowPressed, this,
            [this, &c](bool up) { Forward(c, [&c, up] { c.UserPress(up); }); });
    connect(w, &UpDownWidget::ArrowReleased, this,
            [this, &c] { Forward(c, [&c] { c.UserRelease(); }); });
    refresh = [&c, w] { ApplyCommon(c, w); };
    return w;
}

QWidget* MainWindow::BindRadio(TRadioButton& c, QWidget* parent, std::function<void()>& refresh) {
    auto* w = new QRadioButton(parent);
    // The control keeps its group; the widget only shows the state.
    w->setAutoExclusive(false);
    w->setAutoFillBackground(true);
    connect(w, &QRadioButton::clicked, this, [this, &c] { Forward(c, [&c] { c.Click(); }); });
    refresh = [&c, w] {
        ApplyCommon(c, w);
        const QString text = PlainCaption(c.Caption());
        if (w->text() != text) w->setText(text);
        // Without exclusivity a click on a checked button unchecks it. The refresh after the click
        // sets the mark again from the control.
        if (w->isChecked() != c.Checked()) w->setChecked(c.Checked());
        ApplyColors(w, QPalette::Window, ToQColor(c.Color()), QPalette::WindowText, c.Font());
    };
    return w;
}

QWidget* MainWindow::BindGrid(TStringGrid& c, QWidget* parent, std::function<void()>& refresh) {
    auto* w = new QTableWidget(parent);
    w->horizontalHeader()->hide();
    w->verticalHeader()->hide();
    w->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    w->setWordWrap(false);
    w->setTextElideMode(Qt::ElideNone);  // a long value is cut at the cell's edge, not elided
    // The headers are hidden but still hold the column and row sizes. The minimum of 1 allows very
    // narrow columns, and Fixed keeps the operator from dragging them.
    for (QHeaderView* h : {w->horizontalHeader(), w->verticalHeader()}) {
        h->setMinimumSectionSize(1);
        h->setSectionResizeMode(QHeaderView::Fixed);
    }
    refresh = [&c, w] {
        ApplyCommon(c, w);
        ApplyColors(w, QPalette::Base, ToQColor(c.Color()), QPalette::Text, c.Font());
        if (w->columnCount() != c.ColCount()) w->setColumnCount(c.ColCount());
        if (w->rowCount() != c.RowCount()) w->setRowCount(c.RowCount());
        // The grid's sizes leave out the one-pixel grid line; Qt's sections include it.
        for (int col = 0; col < c.ColCount(); ++col) {
            // A grid width of 64 makes a section of 65.
            if (w->columnWidth(col) != c.ColWidth(col) + 1)
                w->setColumnWidth(col, c.ColWidth(col) + 1);
        }
        w->verticalHeader()->setDefaultSectionSize(c.DefaultRowHeight() + 1);
        const QBrush fixed = QApplication::palette().button();
        for (int row = 0; row < c.RowCount(); ++row) {
            for (int col = 0; col < c.ColCount(); ++col) {
                const QString text = ToQString(c.Cells(col, row));
                QTableWidgetItem* item = w->item(row, col);
                // Cells are made when first needed. Whether a cell is fixed is decided at that
                // moment, and later refreshes change only its text and fit.
                if (item == nullptr) {
                    item = new QTableWidgetItem(text);
                    const bool isFixed = col < c.FixedCols() || row < c.FixedRows();
                    item->setFlags(isFixed ? Qt::ItemIsEnabled
                                           : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                    if (isFixed) item->setBackground(fixed);
                    // The table takes ownership here. It must happen before FitCell, which takes
                    // its font from the item's table.
                    w->setItem(row, col, item);
                } else if (item->text() != text) {
                    item->setText(text);
                }
                // Done for unchanged texts too, since the column's width or the font may have
                // changed.
                FitCell(*item, w->fontMetrics(), c.ColWidth(col));
            }
        }
    };
    return w;
}

QWidget* MainWindow::BindDatePicker(TDateTimePicker& c, QWidget* parent,
                                    std::function<void()>& refresh) {
    if (c.PickerKind() == TDateTimePicker::Kind::dtkTime) {
        auto* w = new QTimeEdit(parent);
        w->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        connect(w, &QTimeEdit::timeChanged, this, [this, &c](const QTime& t) {
            // The widget knows only the time, so the date is kept from the control. A TDateTime
            // holds days with the time as a fraction: 18:00 adds 0.75 to the day.
            Forward(c, [&c, t] { c.UserChange(DateOf(c.DateTime()) + FromQTime(t)); });
        });
        refresh = [&c, w] {
            ApplyCommon(c, w);
            const QTime t = ToQTime(c.DateTime());
            // setTime sends timeChanged as typing does; syncing_ is raised during refresh, so
            // Forward drops it.
            if (w->time() != t) w->setTime(t);
            ApplyColors(w, QPalette::Base, ToQColor(c.Color()), QPalette::Text, c.Font());
        };
        return w;
    }
    auto* w = new QDateEdit(parent);
    w->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // calendarWidget() returns null unless the popup is switched on and the format shows a date,
    // so both are set before it is used.
    w->setCalendarPopup(true);
    // A date typed (not chosen in the calendar) and confirmed with Enter or by leaving the field
    // is taken over as a date chosen in the calendar is.
    auto typed = std::make_shared<bool>(false);
    const auto calendarShown = [w] {
        return w->calendarWidget() && w->calendarWidget()->window()->isVisible();
    };
    connect(w, &QDateEdit::dateChanged, this, [this, &c, typed, calendarShown](const QDate& d) {
        // Dates set by refresh and dates picked in the open calendar do not count as typed.
        // Forward checks syncing_ for itself, but the mark is set outside it and needs its own
        // check.
        if (syncing_ == 0 && !calendarShown()) *typed = true;
        // The new date is joined with the control's time of day, which the widget does not show.
        Forward(c, [&c, d] { c.UserChange(FromQDate(d) + TimeOf(c.DateTime())); });
    });
    connect(w, &QDateEdit::editingFinished, this, [this, &c, typed, calendarShown] {
        // Leaving the field without a change runs nothing, nor does a loss of focus to the open
        // calendar. The mark is cleared before the handler starts, so a second editingFinished
        // during it does not repeat the close-up.
        if (!*typed || calendarShown()) return;
        *typed = false;
        Forward(c, [&c] { c.UserCloseUp(); });
    });
    if (QCalendarWidget* cal = w->calendarWidget()) {
        // The popup window around the calendar hides when the calendar closes; the close-up
        // handler runs once the popup is gone, after the date it chose has been delivered.
        EventHook::Install(cal->window(), [this, &c, typed](QEvent* e) {
            // Hiding counts as a close-up even when no date was picked. The mark is cleared
            // because this close-up also covers a date typed before the calendar was opened.
            if (e->type() == QEvent::Hide) {
                *typed = false;
                QMetaObject::invokeMethod(
                    this, [this, &c] { Forward(c, [&c] { c.UserCloseUp(); }); },
                    Qt::QueuedConnection);
            }
            return false;
        });
    }
    refresh = [&c, w] {
        ApplyCommon(c, w);
        const QDate d = ToQDate(c.DateTime());
        if (w->date() != d) w->setDate(d);
        ApplyColors(w, QPalette::Base, ToQColor(c.Color()), QPalette::Text, c.Font());
    };
    return w;
}

QWidget* MainWindow::BindMemo(TMemo& c, QWidget* parent, std::function<void()>& refresh) {
    auto* w = new QPlainTextEdit(parent);
    // textChanged is sent for setPlainText as well, and Forward drops that echo during a refresh.
    // The lines are copied before the handler runs.
    connect(w, &QPlainTextEdit::textChanged, this,
            [this, &c, w] { Forward(c, [&c, lines = LinesOf(*w)] { c.SetLines(lines); }); });
    refresh = [&c, w] {
        ApplyCommon(c, w);
        w->setLineWrapMode(c.WordWrap() ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        // Compared as lines, not as text: after Enter at the end of "a" the editor holds "a\n",
        // which still equals the control's one line. Replacing the text would remove the new break
        // and move the cursor to the start.
        if (LinesOf(*w) != c.Lines()) w->setPlainText(JoinLines(c.Lines()));
        ApplyColors(w, QPalette::Base, ToQColor(c.Color()), QPalette::Text, c.Font());
    };
    return w;
}

}  // namespace dkf::ui
