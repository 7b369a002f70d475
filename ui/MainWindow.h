#pragma once
// The Qt window of Form1: one widget per control at the control's bounds, colours and font. A
// control's change is drawn at once; the operator's input goes to the control as the window
// framework would deliver it, each action run as a handler (an error ending it is shown).
#include <QWidget>
#include <functional>
#include <unordered_map>
#include <vector>

#include "app/Unit1.h"

namespace dkf::ui {

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(TForm1& form, QWidget* parent = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The widget that draws a control; its objectName is the control's name.
    QWidget* WidgetFor(const TControl& c) const;
    template <class W>
    W* Widget(const TControl& c) const {
        return qobject_cast<W*>(WidgetFor(c));
    }
    // A close came while a handler was running; the window closes when the handler returns.
    bool ClosePending() const { return closePending_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Binding {
        TControl* control;
        QWidget* widget;
        std::function<void()> refresh;
        int observer;
    };

    void Bind(TControl& c);
    QWidget* ParentWidgetOf(const TControl& c) const;
    void Refresh(const TControl& c);
    // Runs one piece of operator input as a handler, then redraws the control (it may have
    // refused the input). Input that arrives while a widget is being updated is an echo: dropped.
    void Forward(const TControl& c, const std::function<void()>& input);
    bool HandlerRunning() const;

    QWidget* BindLabel(TLabel& c, QWidget* parent, std::function<void()>& refresh);
    QWidget* BindGroup(TGroupBox& c, QWidget* parent, std::function<void()>& refresh);
    QWidget* BindImage(TImage& c, QWidget* parent, std::function<void()>& refresh);
    QWidget* BindButton(TButton& c, QWidget* parent, std::function<void()>& refresh);
    QWidget* BindEdit(TEdit& c, QWidget* parent, std::function<void()>& refresh);
    QWidget* BindCombo(TComboBox& c, QWidget* parent, std::function<void()>& refresh);
    QWidget* BindUpDown(TUpDown& c, QWidget* parent, std::function<void()>& refresh);
    QWidget* BindRadio(TRadioButton& c, QWidget* parent, std::function<void()>& refresh);
    QWidget* BindGrid(TStringGrid& c, QWidget* parent, std::function<void()>& refresh);
    QWidget* BindDatePicker(TDateTimePicker& c, QWidget* parent, std::function<void()>& refresh);
    QWidget* BindMemo(TMemo& c, QWidget* parent, std::function<void()>& refresh);

    TForm1& form_;
    std::vector<Binding> bindings_;
    std::unordered_map<const TControl*, std::size_t> index_;
    int formObserver_ = 0;
    int syncing_ = 0;
    int handlerDepth_ = 0;
    bool inFormClose_ = false;
    bool formClosed_ = false;
    bool closePending_ = false;
};

}  // namespace dkf::ui
