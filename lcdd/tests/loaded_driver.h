// pelmora.so loaded as LCDd loads it, for the tests and the benchmark: its
// functions found by the prefix it exports, a driver record of LCDd's
// layout, the [pelmora] settings from a map. The [server] section names
// the test's own user as LCDd's User: the test process changes no user.
#pragma once

#include <map>
#include <string>

#include "lcdd_api.h"

namespace pelmora::lcdd::testing {

class LoadedDriver {
public:
    // path: pelmora.so; *why says what went wrong when loaded() is false.
    LoadedDriver(const std::string& path, std::map<std::string, std::string> settings);
    ~LoadedDriver();
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& why() const { return why_; }

    int init();
    void close();
    int width();
    int height();
    void clear();
    void flush();
    void string(int x, int y, const std::string& text);
    void chr(int x, int y, char c);
    void hbar(int x, int y, int len, int promille);
    void vbar(int x, int y, int len, int promille);
    void num(int x, int num);
    int icon(int x, int y, int icon);
    void backlight(bool on);
    void set_char(int n, const unsigned char rows[8]);
    int get_free_chars();
    std::string info();

private:
    template <typename F>
    F function(const char* name);
    static const char* config_string(const char* section, const char* key, int skip, const char* fallback);
    static int store_private(LcddDriver* driver, void* data);

    void* handle_ = nullptr;
    std::string why_;
    LcddDriver record_{};
    std::string prefix_;
    std::map<std::string, std::string> settings_;
    std::string handed_out_;  // the config string last given, until the next call
    bool initialised_ = false;
};

}  // namespace pelmora::lcdd::testing
