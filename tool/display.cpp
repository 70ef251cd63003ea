#include "display.h"

#include "exit_status.h"
#include "fixed_text.h"
#include "lines.h"
#include "messages.h"
#include "parameter.h"
#include "port_library.h"
#include "stop_run.h"
#include "windows.h"

namespace pelmora::tool {

std::string Credit_Text = fixed_text("", 4);
std::string Display_Text = fixed_text("", 40);
std::string Parameter_Text = fixed_text("", 4);

namespace {

// The read cycle's count: one cycle a call, so never near its limit.
constexpr int kBusyReadLimit = 255;

void send_character(unsigned char code) {
    Transfer_Byte = code;
    Write_Character();
}

// Every numeric switch reads its parameter first; out of range ends the run
// before anything reaches the display.
int Read_Parameter() {
    std::optional<int> value = parameter_byte(Parameter_Text);
    if (!value) stop_run(kExitRefused, msg::out_of_range(), english::out_of_range(Parameter_Text));
    Transfer_Byte = *value;
    return *value;
}

}  // namespace

void Read_Busy_Flag() {
    int count = 0;
    BCF_rs();
    BSF_rw();
    BSF_e();
    Cteni_Data();  // the busy flag and AC6-AC4: read, not evaluated
    ++count;
    if (count >= kBusyReadLimit) stop_unacknowledged("LCD BUSY", kBusyReadLimit);
    BCF_e();
    BSF_e();  // the second half of the read
    BCF_e();
    BCF_rw();
    BSF_rs();
}

void Write_Instruction_Nibble() {
    Read_Busy_Flag();
    BCF_rw();
    BCF_rs();
    BSF_e();
    Write_Data_Port();  // the display takes bits 4-7 when E falls
    BCF_e();
}

void Write_Instruction() {
    Write_Instruction_Nibble();
    BSF_e();
    Transfer_Byte = (Transfer_Byte * 16) & 0xFF;
    Write_Data_Port();
    BCF_e();
}

void Write_Character() {
    Read_Busy_Flag();
    BCF_rw();
    BSF_rs();
    BSF_e();
    Write_Data_Port();
    BCF_e();
    BSF_e();
    Transfer_Byte = (Transfer_Byte * 16) & 0xFF;
    Write_Data_Port();
    BCF_e();
    BCF_rs();
    BSF_rw();
}

void Initialize_Display() {
    // The power cycle brings the display into its power-on state.
    Power_vypnout();
    Delay_Ms(10000.0f);
    Power_zapnout();
    Delay_Ms(10.0f);
    Transfer_Byte = 0x30;
    Write_Instruction_Nibble();
    Delay_Ms(1.0f);
    Transfer_Byte = 0x20;
    Write_Instruction_Nibble();
    Delay_Ms(1.0f);
    for (int instruction : {0x28, 0x08, 0x01, 0x0C, 0x06}) {
        Transfer_Byte = instruction;
        Write_Instruction();
    }
}

void Write_Text() {
    for (char c : Display_Text) {
        if (c == ' ') break;  // the filling behind the word
        send_character(static_cast<unsigned char>(c));
    }
}

std::string time_text(int hour, int minute, const std::string& separator) {
    int twelve = hour % 12 == 0 ? 12 : hour % 12;
    char minutes[4];
    std::snprintf(minutes, sizeof minutes, "%02d", minute);
    return fixed_text(std::to_string(twelve) + separator + minutes + (hour < 12 ? " AM" : " PM"), 8);
}

void Write_Credit_Line() {
    Cursor_Home();
    Clear_Display();
    for (unsigned char c : std::string("Cr:")) send_character(c);
    for (unsigned char c : Credit_Text) send_character(c);
    Write_Space();
    SYSTEMTIME now;
    GetLocalTime(&now);
    char separator[8] = ":";
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, separator, sizeof separator) == 0) separator[0] = ':';
    for (unsigned char c : time_text(now.wHour, now.wMinute, separator)) send_character(c);
}

void Write_Command() {
    Read_Parameter();
    Write_Instruction();
}

void Set_Ddram_Address() {
    Transfer_Byte = Read_Parameter() | 0x80;
    Write_Instruction();
}

void Set_Cgram_Address() {
    Transfer_Byte = (Read_Parameter() & 0x3F) | 0x40;
    Write_Instruction();
}

void Set_Display_Mode() {
    Transfer_Byte = (Read_Parameter() & 0x07) | 0x08;
    Write_Instruction();
}

void Set_Entry_Mode() {
    Transfer_Byte = (Read_Parameter() & 0x03) | 0x04;
    Write_Instruction();
}

void Cursor_Home() {
    Transfer_Byte = 0x02;
    Write_Instruction();
}

void Clear_Display() {
    Transfer_Byte = 0x01;
    Write_Instruction();
}

void Write_Space() {
    Transfer_Byte = 0x20;
    Write_Character();
}

void Get_Address_Counter() {}

}  // namespace pelmora::tool
