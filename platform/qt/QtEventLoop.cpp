/*
 * Pumps Qt events and serves hand-overs from other threads before and after each round.
 * ProcessMessages handles what is pending and returns, while WaitMessage may block for the next
 * event. Wake posts a queued call to this object, which ends such a block, and the timer runs
 * RunTick while the tick is held.
 */
#include "platform/qt/QtEventLoop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <cstdio>

namespace dkf {

namespace {
QElapsedTimer& Monotonic() {
    // The clock starts at the first call, so NowMs counts from there and is useful only for
    // differences.
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}
}  // namespace

QtEventLoop::QtEventLoop() {
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, [this] { RunTick(); });
}

void QtEventLoop::TickHeld(bool held) {
    if (held) {
        tick_.start();
    } else {
        tick_.stop();
    }
}

QtEventLoop::~QtEventLoop() {
    ShutDownSync();
}

void QtEventLoop::ProcessMessages() {
    DepthGuard depth(*this);
    ServeSynchronize();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    ServeSynchronize();
}

void QtEventLoop::WaitMessage() {
    DepthGuard depth(*this);
    // A true result skips the blocking call, so the caller can look at its condition again at
    // once.
    if (!ServeSynchronize()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    ServeSynchronize();
}

void QtEventLoop::Sleep(int ms) {
    if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

void QtEventLoop::ShowException(const std::string& message) {
    std::fprintf(stderr, "dkfstat: %s\n", message.c_str());
    if (errorDisplay_) {
        errorDisplay_(message);
        return;
    }
    // A message box needs a QApplication; with any other application object the cast gives null
    // and the stderr line is the only report.
    if (quietErrors_ || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("dkfstat"),
                    QString::fromStdString(message), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

std::int64_t QtEventLoop::NowMs() {
    return Monotonic().elapsed();
}

void QtEventLoop::Wake() {
    // A queued call wakes a blocked processEvents; the hand-overs run from the pump itself.
    QMetaObject::invokeMethod(
        this, [this] { ServeSynchronize(); }, Qt::QueuedConnection);
}

}  // namespace dkf
