#pragma once
// What a session takes from the program that hosts it: the event pump with its 20 ms tick, the
// wall clock, the comm device, the printer and the clipboard. Handed to the session, never
// installed process-wide, so that sessions on different ports can live in one process.
#include <functional>

#include "platform/Clipboard.h"
#include "platform/CommApi.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "platform/Printer.h"

namespace dkf {

struct Host {
    EventLoop& loop;
    CommApi& comm;
    TPrinter& printer;
    TClipboard& clipboard;
    // Local wall-clock time; a fixed moment in tests and simulated runs.
    std::function<TDateTime()> now = [] { return dkf::Now(); };

    TDateTime Now() const { return now(); }
    TDateTime Date() const { return DateOf(now()); }
};

}  // namespace dkf
