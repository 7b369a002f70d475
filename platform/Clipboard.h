#pragma once
// The system clipboard, plain text only. The front ends hand the real one to their session; tests
// (and a program without a desktop) use one held in this process.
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

}  // namespace dkf
