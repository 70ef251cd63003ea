// The interface board's acknowledged lines: each primitive changes one
// control bit (two, for the direction bit first) and waits until the board
// acknowledges it on the status register, or ends the run.
#pragma once

#include <cstdint>

namespace pelmora::tool {

// The byte the next display transfer sends.
extern int32_t Transfer_Byte;

void BSF_e();
void BCF_e();
void BSF_rs();
void BCF_rs();
void BSF_rw();
void BCF_rw();
void Power_zapnout();
void Power_vypnout();
void Write_Data_Port();
void Delay_Ms(const float& ms);

}  // namespace pelmora::tool
