// The display layer: the HD44780's 4-bit protocol over the acknowledged
// lines, and the display switches of the command line.
#pragma once

#include <string>

namespace pelmora::tool {

// Filled from the command line's second word before a switch runs.
extern std::string Credit_Text;     // 4 characters
extern std::string Display_Text;    // 40 characters
extern std::string Parameter_Text;  // 4 characters

void Read_Busy_Flag();
void Write_Instruction_Nibble();
void Write_Instruction();
void Write_Character();

void Initialize_Display();
void Write_Text();
void Write_Credit_Line();
void Write_Command();
void Set_Ddram_Address();
void Set_Cgram_Address();
void Set_Display_Mode();
void Set_Entry_Mode();
void Cursor_Home();
void Clear_Display();
void Write_Space();
void Get_Address_Counter();

// "h:mm AM/PM" with the system's time separator, cut or filled to 8.
std::string time_text(int hour, int minute, const std::string& separator);

}  // namespace pelmora::tool
