/*
 * Holds the one clipboard the process uses, an in-memory one until another is installed.
 */
#include "platform/Clipboard.h"

namespace dkf {

namespace {
std::shared_ptr<TClipboard>& Installed() {
    static std::shared_ptr<TClipboard> clipboard = std::make_shared<TMemoryClipboard>();
    return clipboard;
}
}  // namespace

TClipboard& Clipboard() {
    return *Installed();
}

std::shared_ptr<TClipboard> InstallClipboard(std::shared_ptr<TClipboard> clipboard) {
    std::shared_ptr<TClipboard> old = Installed();
    // Null puts back a fresh, empty in-memory clipboard, so Clipboard() can dereference unchecked.
    Installed() = clipboard ? std::move(clipboard) : std::make_shared<TMemoryClipboard>();
    return old;
}

}  // namespace dkf
