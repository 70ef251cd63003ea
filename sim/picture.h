// The display as it looks on the bench: every dot a small square on the
// backlit glass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/state.h"

namespace pelmora::sim {

enum class Backlight { Green, Blue };
// Rows of RGB bytes.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
Picture draw_display(const MachineState& s, uint64_t now, Backlight backlight);
bool write_png(const MachineState& s, uint64_t now, Backlight backlight, const std::string& path,
               std::string* why);

}  // namespace pelmora::sim
