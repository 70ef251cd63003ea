// The bus trace in its formats: text for a person, JSON lines (the
// display's events, or with --raw every port access and line change too),
// and a wave file of the port's lines.
#pragma once

#include <string>

#include "sim/state.h"

namespace pelmora::sim {

enum class TraceFormat { Text, Json, Raw };
std::string trace_lines(const MachineState& s, TraceFormat format);
std::string trace_vcd(const MachineState& s);

}  // namespace pelmora::sim
