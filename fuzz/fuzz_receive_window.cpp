// Any bytes into the meter line's receive window, in chunks as a port hands them over: echo,
// noise, NULs, several address bytes, ':' and '.' anywhere. A reply found is the address byte and
// eight characters that are a number or a time; a number or a time that a reading takes is
// exactly what the text says (checked against the C library's own reading of it), never a part
// of it; the bytes the reading still waits for are none exactly when a reply is whole, and no
// more than the reply begun lacks; and the carrier watch has seen "NO CARRIER" exactly when the
// bytes held it.
//
// Input: the first byte picks the address (1..31); then chunks, each a length byte (0..31) and
// that many bytes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archive/Readings.h"
#include "meter/MeterLine.h"
#include "meter/ReceiveWindow.h"
#include "meter/Requests.h"

namespace {

using dkf::Integer;
using dkf::Single;

std::string Trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

void CheckReply(const dkf::ReceiveWindow& window, Integer pos, Integer address) {
    if (pos + dkf::kReplyLength > window.Filled()) abort();
    if (window.data()[pos] != static_cast<dkf::Byte>(address)) abort();
    const std::string text = window.ReplyText(pos);
    if (text.size() != 8) abort();
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) abort();
    }
    Single value = 0;
    const dkf::ReplyShape shape = dkf::ClassifyReply(text, value);
    if (shape == dkf::ReplyShape::Failure) abort();
    const std::string t = Trimmed(text);
    if (shape == dkf::ReplyShape::Value) {
        // The whole text is the number, as strtod reads it.
        char* end = nullptr;
        const double d = std::strtod(t.c_str(), &end);
        if (end != t.c_str() + t.size() || !std::isfinite(value)) abort();
        if (static_cast<Single>(d) != value) abort();
        for (char c : t) {
            if (c == ':' || c == 'x' || c == 'X' || c == 'n' || c == 'N' || c == 'i' || c == 'I')
                abort();
        }
    }

    Single volume = 0;
    if (dkf::ParseVolumeReply(text, volume)) {
        if (shape != dkf::ReplyShape::Value || volume != value || !(volume < dkf::kAnsweredBelow)) {
            abort();
        }
    }
    Integer hours = -1, minutes = -1;
    if (dkf::ParseTimeReply(text, hours, minutes)) {
        if (shape != dkf::ReplyShape::Time) abort();
        const auto colon = t.find(':');
        const std::string h = t.substr(0, colon), m = t.substr(colon + 1);
        if (!AllDigits(h) || m.size() != 2 || !AllDigits(m)) abort();
        if (minutes != std::stoi(m) || minutes >= 60 || hours < 0) abort();
        if (h.size() < 10 && hours != std::stoi(h)) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Integer address = 1 + data[0] % 31;
    dkf::ReceiveWindow window;
    std::string all;
    std::size_t i = 1;
    while (i < size) {
        const std::size_t length = data[i++] % 32;
        const std::size_t n = std::min(length, size - i);
        const auto* chunk = reinterpret_cast<const dkf::Byte*>(data + i);
        i += n;
        all.append(reinterpret_cast<const char*>(chunk), n);
        window.Watch(chunk, static_cast<Integer>(n));
        window.Append(chunk, static_cast<Integer>(n));
        if (window.Filled() > dkf::ReceiveWindow::kSize) abort();
        // What the reading waits for: nothing once a reply is whole, else at least a byte and
        // never more than a reply, nor more than the reply begun at the first address byte lacks.
        const Integer missing = window.Missing(address, dkf::kReplyLength);
        if ((missing == 0) != (window.FindReply(address) >= 0)) abort();
        if (missing < 0 || missing > dkf::kReplyLength) abort();
        const dkf::Byte* begin = window.data();
        const dkf::Byte* end = begin + window.Filled();
        const dkf::Byte* at = std::find(begin, end, static_cast<dkf::Byte>(address));
        if (missing > 0 && at != end && end - at < dkf::kReplyLength &&
            missing != dkf::kReplyLength - (end - at)) {
            abort();
        }
        // Every whole reply in turn, as the wait for late replies takes them.
        for (Integer pos = window.FindReply(address); pos >= 0; pos = window.FindReply(address)) {
            CheckReply(window, pos, address);
            const Integer before = window.Filled();
            window.DropThrough(pos);
            if (window.Filled() != before - pos - dkf::kReplyLength) abort();
        }
    }
    if (window.CarrierLost() != (all.find("NO CARRIER") != std::string::npos)) abort();
    return 0;
}
