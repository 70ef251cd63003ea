#include "lines.h"

#include "port_library.h"
#include "stop_run.h"
#include "windows.h"

namespace pelmora::tool {

int32_t Transfer_Byte = 0;

namespace {

// A line change that no acknowledgement follows within 255 waits of 1 ms.
constexpr int32_t kPollLimit = 255;

struct Write {
    uint8_t and_mask, or_mask;
};

// The change, from a fresh read of the control register for each write,
// then the polls: a 1 ms wait before each status read.
void line_change(Write first, const Write* second, uint8_t status_mask, uint8_t awaited, const char* name) {
    Zapis_Control(((Cteni_Control() & first.and_mask) | first.or_mask) & 0xFF);
    if (second) Zapis_Control(((Cteni_Control() & second->and_mask) | second->or_mask) & 0xFF);
    for (int32_t count = 0;;) {
        Cekat(1);
        if (++count >= kPollLimit) break;
        if ((Cteni_Status() & status_mask) == awaited) return;
    }
    stop_unacknowledged(name, kPollLimit);
}

}  // namespace

void BSF_e() { line_change({0xFD, 0x02}, nullptr, 0x80, 0x00, "BSF_e"); }
void BCF_e() { line_change({0xFD, 0x00}, nullptr, 0x80, 0x80, "BCF_e"); }
void BSF_rs() { line_change({0xF7, 0x08}, nullptr, 0x20, 0x20, "BSF_rs"); }
void BCF_rs() { line_change({0xF7, 0x00}, nullptr, 0x20, 0x00, "BCF_rs"); }

void BSF_rw() {
    const Write rw{0xFE, 0x01};
    line_change({0xFF, 0x20}, &rw, 0x40, 0x40, "BSF_rw");  // the data lines to input first
}
void BCF_rw() {
    const Write rw{0xFE, 0x00};
    line_change({0xDF, 0x00}, &rw, 0x40, 0x00, "BCF_rw");  // the data lines to output first
}
void Power_zapnout() {
    const Write power{0xFB, 0x04};
    line_change({0xDF, 0x00}, &power, 0x10, 0x00, "Power zapnout");
}
void Power_vypnout() {
    const Write power{0xFB, 0x00};
    line_change({0xFF, 0x20}, &power, 0x10, 0x10, "Power vypnout");
}

void Write_Data_Port() {
    Zapis_Data(Transfer_Byte & 0xFF);
    Cekat(1);
}

void Delay_Ms(const float& ms) {
    DWORD start = GetTickCount();
    // Unsigned difference: right across the wrap of the tick count.
    while (!(static_cast<float>(static_cast<DWORD>(GetTickCount() - start)) > ms)) Sleep(1);
}

}  // namespace pelmora::tool
