// pelmora.so as LCDd loads it: the symbols it looks up, each function a
// door into the driver that no exception passes. Coordinates come from
// LCDd counted from 1.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lcd_driver.h"
#include "lcdd_api.h"
#include "pelmora/host_program.h"
#include "pelmora/pc_folder.h"
#include "report.h"
#include "config_file.h"
#include "stops_held.h"
#include "user_change.h"
#include "widgets.h"

#define PELMORA_LCDD_EXPORT extern "C" __attribute__((visibility("default")))

using pelmora::lcdd::LcdDriver;
using pelmora::lcdd::report;

extern "C" {
__attribute__((visibility("default"))) const char* api_version = "0.5";
__attribute__((visibility("default"))) int stay_in_foreground = 0;
__attribute__((visibility("default"))) int supports_multiple = 0;
// With its '_', so that no function of ours is taken for libc's of the same name.
__attribute__((visibility("default"))) const char* symbol_prefix = "pelmora_";
}

namespace {

LcdDriver* of(LcddDriver* d) { return d ? static_cast<LcdDriver*>(d->private_data) : nullptr; }

// Runs body on the driver, when there is one; what it throws stays here.
template <typename Result, typename Body>
Result guard_driver_call(LcddDriver* d, Result fallback, Body body) {
    try {
        if (LcdDriver* driver = of(d)) return body(*driver);
    } catch (const std::exception& e) {
        report(pelmora::lcdd::kError, std::string("pelmora: ") + e.what());
    } catch (...) {
        report(pelmora::lcdd::kError, "pelmora: an unexpected failure");
    }
    return fallback;
}

std::string section_setting(LcddDriver* d, const char* section, const char* key, const char* fallback) {
    const char* value = d->config_get_string ? d->config_get_string(section, key, 0, fallback) : fallback;
    return value ? value : "";  // copied: the next call frees it
}
std::string setting(LcddDriver* d, const char* key, const char* fallback) {
    return section_setting(d, d->name, key, fallback);
}
std::string server_setting(LcddDriver* d, const char* key, const char* fallback) {
    return section_setting(d, "server", key, fallback);
}

// Every key of [pelmora] that the driver reads, and LCDd's own File.
const std::vector<std::string> kKnownKeys = {"Size",      "PCDir",          "CharMap",      "Encoding",
                                             "DelayMult", "RefreshDisplay", "CheckDisplay", "File"};

// The [pelmora] settings; false with *why at the first that cannot be kept.
bool read_options(LcddDriver* d, pelmora::lcdd::DriverOptions* options, std::string* why) {
    using namespace pelmora::lcdd;
    auto size = parse_size(setting(d, "Size", "16x2"), why);
    if (!size) return false;
    options->size = *size;
    std::string map = setting(d, "CharMap", "");
    if (!map.empty()) {
        options->char_map = parse_char_map(map, why);
        if (!options->char_map) return false;
    }
    auto encoding = parse_encoding(setting(d, "Encoding", "latin1"), why);
    auto delay = encoding ? parse_number("DelayMult", setting(d, "DelayMult", "1"), 1, 100, why) : std::nullopt;
    auto refresh = delay ? parse_number("RefreshDisplay", setting(d, "RefreshDisplay", "0"), 0, 3600, why) : std::nullopt;
    auto check = refresh ? parse_switch("CheckDisplay", setting(d, "CheckDisplay", "on"), why) : std::nullopt;
    if (!check) return false;
    // LCDd checks its own frame; a flush's time is one of them.
    std::string frame = server_setting(d, "FrameInterval", "125000");
    auto frame_us = parse_number("FrameInterval", frame, 1000, 100000000, why);
    if (frame_us) options->frame = std::chrono::microseconds(*frame_us);
    why->clear();
    options->encoding = *encoding;
    options->delay_factor = *delay;
    options->refresh_seconds = *refresh;
    options->check = *check;
    return true;
}

int start(LcddDriver* d) {
    std::string why;
    std::string unknown = pelmora::lcdd::unknown_keys_warning(
        d->name, pelmora::lcdd::section_keys(pelmora::lcdd::lcdd_config_file(), d->name), kKnownKeys);
    if (!unknown.empty()) report(pelmora::lcdd::kWarning, "pelmora: " + unknown);
    pelmora::lcdd::DriverOptions options;
    if (!read_options(d, &options, &why)) {
        report(pelmora::lcdd::kError, "pelmora: " + why);
        return -1;
    }
    std::string pc_dir = setting(d, "PCDir", "");
    if (!pc_dir.empty()) {
        if (pc_dir[0] != '/') {
            report(pelmora::lcdd::kError, "pelmora: PCDir \"" + pc_dir + "\" is no absolute path");
            return -1;
        }
        pelmora::pc::use_dir(pc_dir, "PCDir");
    }
    std::unique_ptr<LcdDriver> driver = LcdDriver::start(options);
    if (!driver) return -1;
    // LCDd started by root becomes [server] User (nobody unless set) as soon
    // as this returns: the PC must be closed to that user by then.
    std::string user = server_setting(d, "User", "nobody");
    if (pelmora::lcdd::uid_lcdd_becomes(user) && !driver->prepare_for_user(user, &why)) {
        report(pelmora::lcdd::kError, "pelmora: " + why);
        return -1;
    }
    if (d->store_private_ptr(d, driver.get()) != 0) {
        report(pelmora::lcdd::kError, "pelmora: LCDd did not keep the driver's data");
        return -1;
    }
    driver.release();
    return 0;
}

}  // namespace

PELMORA_LCDD_EXPORT int pelmora_init(LcddDriver* d) {
    pelmora::lcdd::StopsHeld held;
    // Inside LCDd, a daemon: every message to its log, no window.
    pelmora::pc::send_messages_to(pelmora::lcdd::report_message);
    int started = -1;
    try {
        started = start(d);
    } catch (...) {
        report(pelmora::lcdd::kError, "pelmora: the display cannot be brought up: an unexpected failure");
    }
    if (started == 0) held.keep_until_released();
    return started;
}

PELMORA_LCDD_EXPORT void pelmora_close(LcddDriver* d) {
    {
        pelmora::lcdd::StopsHeld held;
        guard_driver_call(d, 0, [&](LcdDriver& driver) {
            d->store_private_ptr(d, nullptr);
            delete &driver;
            return 0;
        });
    }
    pelmora::pc::send_messages_to(nullptr);
    pelmora::lcdd::release_stops();
}

PELMORA_LCDD_EXPORT int pelmora_width(LcddDriver* d) {
    return guard_driver_call(d, 0, [](LcdDriver& driver) { return driver.screen().width(); });
}
PELMORA_LCDD_EXPORT int pelmora_height(LcddDriver* d) {
    return guard_driver_call(d, 0, [](LcdDriver& driver) { return driver.screen().height(); });
}
PELMORA_LCDD_EXPORT int pelmora_cellwidth(LcddDriver*) { return 5; }
PELMORA_LCDD_EXPORT int pelmora_cellheight(LcddDriver*) { return 8; }

PELMORA_LCDD_EXPORT void pelmora_clear(LcddDriver* d) {
    guard_driver_call(d, 0, [](LcdDriver& driver) {
        driver.screen().clear();
        return 0;
    });
}

PELMORA_LCDD_EXPORT void pelmora_flush(LcddDriver* d) {
    {
        pelmora::lcdd::StopsHeld held;
        guard_driver_call(d, 0, [](LcdDriver& driver) {
            driver.flush();
            return 0;
        });
    }
    // Last: LCDd's handler closes the driver and ends the process there.
    pelmora::lcdd::let_stops_in();
}

PELMORA_LCDD_EXPORT void pelmora_string(LcddDriver* d, int x, int y, const char* text) {
    guard_driver_call(d, 0, [&](LcdDriver& driver) {
        if (text) driver.text().write(driver.screen(), x - 1, y - 1, text);
        return 0;
    });
}

PELMORA_LCDD_EXPORT void pelmora_chr(LcddDriver* d, int x, int y, char c) {
    guard_driver_call(d, 0, [&](LcdDriver& driver) {
        driver.text().write(driver.screen(), x - 1, y - 1, std::string_view(&c, 1));
        return 0;
    });
}

PELMORA_LCDD_EXPORT void pelmora_hbar(LcddDriver* d, int x, int y, int len, int promille, int) {
    guard_driver_call(d, 0, [&](LcdDriver& driver) {
        pelmora::lcdd::draw_hbar(driver.screen(), x - 1, y - 1, len, promille);
        return 0;
    });
}

PELMORA_LCDD_EXPORT void pelmora_vbar(LcddDriver* d, int x, int y, int len, int promille, int) {
    guard_driver_call(d, 0, [&](LcdDriver& driver) {
        pelmora::lcdd::draw_vbar(driver.screen(), x - 1, y - 1, len, promille);
        return 0;
    });
}

PELMORA_LCDD_EXPORT void pelmora_num(LcddDriver* d, int x, int num) {
    guard_driver_call(d, 0, [&](LcdDriver& driver) {
        pelmora::lcdd::draw_num(driver.screen(), x - 1, num);
        return 0;
    });
}

PELMORA_LCDD_EXPORT int pelmora_icon(LcddDriver* d, int x, int y, int icon) {
    return guard_driver_call(d, pelmora::lcdd::kIconLeftToServer, [&](LcdDriver& driver) {
        return pelmora::lcdd::draw_icon(driver.screen(), x - 1, y - 1, icon) ? pelmora::lcdd::kIconDrawn
                                                                             : pelmora::lcdd::kIconLeftToServer;
    });
}

PELMORA_LCDD_EXPORT void pelmora_set_char(LcddDriver* d, int n, unsigned char* rows) {
    guard_driver_call(d, 0, [&](LcdDriver& driver) {
        if (rows && n >= 0 && n < pelmora::lcdd::kGlyphSlots) driver.screen().set_glyph(n, rows);
        return 0;
    });
}

PELMORA_LCDD_EXPORT int pelmora_get_free_chars(LcddDriver* d) {
    return guard_driver_call(d, 0, [](LcdDriver& driver) { return driver.screen().free_glyphs(); });
}

// The board has no backlight line, and the display's power is not one: the
// characters of an LCD stay readable without light, so a request for the
// backlight off (LCDd's Backlight=off, a screen that blinks it) leaves the
// display as it is. Nothing reaches the port.
PELMORA_LCDD_EXPORT void pelmora_backlight(LcddDriver*, int) {}

PELMORA_LCDD_EXPORT const char* pelmora_get_info(LcddDriver* d) {
    return guard_driver_call(d, static_cast<const char*>(nullptr),
                             [](LcdDriver& driver) { return driver.info().c_str(); });
}
