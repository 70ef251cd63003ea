// LCDd's driver interface (LCDd 0.5.9 on x86-64), declared here from what
// the server does with a driver: the record it fills for each driver it
// loads, the symbols it looks up, the icons it asks for, its report levels.
#pragma once

#include <cstddef>

extern "C" {

struct LcddDriver;

using LcddConfigString = const char* (*)(const char* section, const char* key, int skip, const char* fallback);

// The server's record of a loaded driver: calloc'ed, filled from the
// driver's symbols and the server's own services. Only what this driver
// uses is typed; the rest is kept for its place.
struct LcddDriver {
    char** api_version;
    int* stay_in_foreground;
    int* supports_multiple;
    char** symbol_prefix;
    void* functions[26];  // init ... get_info, as the server found them
    char* name;           // the driver's section in the configuration
    char* filename;
    void* module_handle;
    void* private_data;
    int (*store_private_ptr)(LcddDriver* driver, void* data);
    void* config_get_bool;
    void* config_get_int;
    void* config_get_float;
    LcddConfigString config_get_string;  // the result lives until the next call
    void* config_has_section;
    void* config_has_key;
    void* request_display_width;
    void* request_display_height;
};

static_assert(offsetof(LcddDriver, functions) == 0x20);
static_assert(offsetof(LcddDriver, name) == 0xf0);
static_assert(offsetof(LcddDriver, private_data) == 0x108);
static_assert(offsetof(LcddDriver, store_private_ptr) == 0x110);
static_assert(offsetof(LcddDriver, config_get_string) == 0x130);
static_assert(sizeof(LcddDriver) == 0x158);

}  // extern "C"

namespace pelmora::lcdd {

// What the server asks icon() to draw.
enum Icon : int {
    kIconBlockFilled = 0x100,
    kIconHeartOpen = 0x108,
    kIconHeartFilled = 0x109,
    kIconArrowUp = 0x110,
    kIconArrowDown = 0x111,
    kIconArrowLeft = 0x112,
    kIconArrowRight = 0x113,
    kIconCheckboxOff = 0x120,
    kIconCheckboxOn = 0x121,
    kIconCheckboxGray = 0x122,
};
// icon()'s answers: drawn, or left to the server's own stand-in.
constexpr int kIconDrawn = 0;
constexpr int kIconLeftToServer = -1;

// report()'s levels.
enum ReportLevel : int { kCritical = 0, kError = 1, kWarning = 2, kNotice = 3, kInfo = 4, kDebug = 5 };

}  // namespace pelmora::lcdd
