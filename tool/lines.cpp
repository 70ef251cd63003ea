#include "lines.h"

#include "board/line_changes.h"
#include "board/pacing.h"
#include "port_library.h"
#include "stop_run.h"
#include "windows.h"

namespace pelmora::tool {

int32_t Transfer_Byte = 0;

namespace {

// The registers as the tool reaches them: through the library, the
// control register read afresh before each write.
struct LibraryRegisters {
    uint8_t read_control() { return static_cast<uint8_t>(Cteni_Control() & 0xFF); }
    void write_control(uint8_t value) { Zapis_Control(value); }
    uint8_t read_status() { return static_cast<uint8_t>(Cteni_Status() & 0xFF); }
};

void line_change(board::Line line, bool level, const char* name) {
    LibraryRegisters registers;
    board::ToolPacing pacing([] { Cekat(1); });
    if (!board::make_line_change(board::line_change(line, level), registers, pacing))
        stop_unacknowledged(name, board::kToolWaitLimit);
}

}  // namespace

void BSF_e() { line_change(board::Line::E, true, "BSF_e"); }
void BCF_e() { line_change(board::Line::E, false, "BCF_e"); }
void BSF_rs() { line_change(board::Line::Rs, true, "BSF_rs"); }
void BCF_rs() { line_change(board::Line::Rs, false, "BCF_rs"); }
void BSF_rw() { line_change(board::Line::Rw, true, "BSF_rw"); }
void BCF_rw() { line_change(board::Line::Rw, false, "BCF_rw"); }
void Power_zapnout() { line_change(board::Line::Power, true, "Power zapnout"); }
void Power_vypnout() { line_change(board::Line::Power, false, "Power vypnout"); }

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
