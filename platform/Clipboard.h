#pragma once
// The system clipboard, plain text only. The front ends install the real one; until then (and in
// tests) a clipboard held in this process serves.
#include <memory>
#include <string>

namespace dkf {

class TClipboard {
public:
    virtual ~TClipboard() = default;
    virtual void SetAsText(const std::string& text) = 0;
    virtual std::string AsText() = 0;
};

// A clipboard that lives in this process.
class TMemoryClipboard final : public TClipboard {
public:
    void SetAsText(const std::string& text) override { text_ = text; }
    std::string AsText() override { return text_; }

private:
    std::string text_;
};

TClipboard& Clipboard();
// Installs a clipboard; nullptr restores the built-in one. Returns the one replaced.
std::shared_ptr<TClipboard> InstallClipboard(std::shared_ptr<TClipboard> clipboard);

}  // namespace dkf
