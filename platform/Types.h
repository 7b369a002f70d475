#pragma once
// Plain integer, float and date-time types with the widths the program's state is declared in.
#include <cstdint>
#include <string>

namespace dkf {

using Integer = std::int32_t;   // 32-bit signed
using Cardinal = std::uint32_t; // 32-bit unsigned
using Word = std::uint16_t;     // 16-bit unsigned
using Byte = std::uint8_t;
using Single = float;           // 32-bit float
using TDateTime = double;       // days since 1899-12-30, time of day as the fraction

class TObject {
public:
    virtual ~TObject() = default;
};

}  // namespace dkf
