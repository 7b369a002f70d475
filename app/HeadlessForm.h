#pragma once
// The main window's state on a headless event pump, with a host of its own: the machine's comm
// device, a printer and a clipboard (none and one in this process unless given), the 20 ms tick
// driving Timer_errorTimer. The tests and benchmarks run the window on it.
#include <functional>
#include <memory>
#include <string>

#include "app/Unit1.h"
#include "platform/Clock.h"
#include "platform/CommApi.h"
#include "platform/EventLoop.h"

namespace dkf {

struct HeadlessParts {
    std::shared_ptr<Clock> clock;  // real time by default; a scaled clock makes long waits short
    std::shared_ptr<TPrinter> printer;
    std::shared_ptr<TClipboard> clipboard;
    CommApi* comm = nullptr;  // the machine's termios device by default
};

class HeadlessForm {
public:
    explicit HeadlessForm(std::shared_ptr<Clock> clock = nullptr)
        : HeadlessForm(HeadlessParts{std::move(clock), nullptr, nullptr, nullptr}) {}
    explicit HeadlessForm(HeadlessParts parts)
        : loop_(std::move(parts.clock), /*echoErrors=*/false),
          printer_(parts.printer ? std::move(parts.printer) : MakeNoPrinter()),
          clipboard_(parts.clipboard ? std::move(parts.clipboard)
                                     : std::make_shared<TMemoryClipboard>()),
          host_{loop_, parts.comm ? *parts.comm : CommDevice(), *printer_, *clipboard_} {
        form_ = std::make_unique<TForm1>(host_);
        loop_.SetTickHandler([this] {
            form_->Timer_errorTimer(form_.get());
            if (onTick) onTick();
        });
    }
    ~HeadlessForm() {
        loop_.SetTickHandler({});
        form_.reset();
    }
    HeadlessForm(const HeadlessForm&) = delete;
    HeadlessForm& operator=(const HeadlessForm&) = delete;

    TForm1& form() { return *form_; }
    const TForm1& form() const { return *form_; }
    HeadlessEventLoop& loop() { return loop_; }
    const HeadlessEventLoop& loop() const { return loop_; }
    // The session's wall clock stands at a fixed moment from now on.
    void SetNow(TDateTime moment) {
        host_.now = [moment] { return moment; };
    }
    // The window started and set up as an operator would before Connect: the fast exchange on or
    // off, the link box's text ("нет модема", or a number to dial) and the port typed.
    TForm1& Started(bool fast, const std::string& link, const std::string& port) {
        form_->FormCreate(form_.get());
        form_->Line().SetFastMode(fast);
        form_->telefon.SetText(link);
        form_->cbPort.SetText(port);
        return *form_;
    }

    // Runs after every tick (a test acting at a chosen moment of a wait).
    std::function<void()> onTick;

private:
    HeadlessEventLoop loop_;
    std::shared_ptr<TPrinter> printer_;
    std::shared_ptr<TClipboard> clipboard_;
    Host host_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace dkf
