#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/Request.h"

namespace dkfsim {

// Cuts the incoming byte stream into request frames. A frame starts with an address byte
// (0x80..0x9E); anything that does not fit a frame is dropped, and a new address byte always
// starts a new frame, so the parser falls back into step on the next request.
class RequestParser {
public:
    std::optional<Request> feed(std::uint8_t byte);
    void reset() { partial_.clear(); }

private:
    std::string partial_;
};

}  // namespace dkfsim
