#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace dkfsim {

inline constexpr std::uint8_t kReadParameter = 0xFA;
inline constexpr std::uint8_t kSelectRecord = 0xF5;
// The code under which archive pointer requests are listed and given faults.
inline constexpr char kPointerCode = static_cast<char>(kSelectRecord);

inline constexpr int kFirstAddress = 1;
inline constexpr int kLastAddress = 31;
inline constexpr int kRecordCount = 8928;

// One complete request frame as it arrived on the line.
struct Request {
    int address = 0;           // 1..31
    std::uint8_t command = 0;  // kReadParameter or kSelectRecord
    char code = 0;             // parameter code; kPointerCode for a pointer request
    int record = -1;           // record number of a pointer request
    std::string bytes;         // the frame as received
    bool answered = false;     // a reply was sent (set by the simulator)
    std::chrono::steady_clock::time_point at;
};

}  // namespace dkfsim
