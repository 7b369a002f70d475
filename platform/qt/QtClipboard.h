#pragma once
// The system clipboard through Qt (plain text). Without a QGuiApplication the text stays in this
// process.
#include <string>

#include "platform/Clipboard.h"

namespace dkf {

class QtClipboard final : public TClipboard {
public:
    void SetAsText(const std::string& text) override;
    std::string AsText() override;

private:
    std::string fallback_;
};

}  // namespace dkf
