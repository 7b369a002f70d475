// Any byte stream into the simulator's request parser: every frame it returns is a well-formed
// request made of the last bytes fed, and the fields agree with those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/RequestParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dkfsim::RequestParser parser;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i < size; ++i) {
        const auto r = parser.feed(data[i]);
        if (!r) continue;
        const std::string& b = r->bytes;
        if (b.size() > i + 1 || input.compare(i + 1 - b.size(), b.size(), b) != 0) abort();
        if (r->address < dkfsim::kFirstAddress || r->address > dkfsim::kLastAddress) abort();
        if (static_cast<std::uint8_t>(b[0]) != r->address + 127) abort();
        if (static_cast<std::uint8_t>(b[1]) != r->command) abort();
        if (r->command == dkfsim::kSelectRecord) {
            if (b.size() != 6 || r->code != dkfsim::kPointerCode) abort();
            if (r->record != std::stoi(b.substr(2))) abort();
            if (r->record < 0 || r->record > 9999) abort();
        } else {
            if (r->command != dkfsim::kReadParameter || b.size() != 3 || r->code != b[2]) abort();
        }
    }
    return 0;
}
