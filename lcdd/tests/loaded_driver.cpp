#include "loaded_driver.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>

namespace pelmora::lcdd::testing {
namespace {

// The config functions take no record: the one driver loaded answers.
LoadedDriver* current = nullptr;
char section_name[] = "pelmora";

}  // namespace

LoadedDriver::LoadedDriver(const std::string& path, std::map<std::string, std::string> settings)
    : settings_(std::move(settings)) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        why_ = dlerror();
        return;
    }
    auto** prefix = static_cast<const char**>(dlsym(handle_, "symbol_prefix"));
    auto** version = static_cast<char**>(dlsym(handle_, "api_version"));
    if (!prefix || !version) {
        why_ = "no symbol_prefix or api_version";
        dlclose(handle_);
        handle_ = nullptr;
        return;
    }
    prefix_ = *prefix;
    record_.api_version = version;
    record_.stay_in_foreground = static_cast<int*>(dlsym(handle_, "stay_in_foreground"));
    record_.supports_multiple = static_cast<int*>(dlsym(handle_, "supports_multiple"));
    record_.name = section_name;
    record_.store_private_ptr = store_private;
    record_.config_get_string = config_string;
    current = this;
}

LoadedDriver::~LoadedDriver() {
    close();
    if (handle_) dlclose(handle_);
    if (current == this) current = nullptr;
}

template <typename F>
F LoadedDriver::function(const char* name) {
    void* found = handle_ ? dlsym(handle_, (prefix_ + name).c_str()) : nullptr;
    return reinterpret_cast<F>(found);
}

const char* LoadedDriver::config_string(const char* section, const char* key, int, const char* fallback) {
    if (std::strcmp(section, section_name) != 0) {
        const passwd* me = getpwuid(geteuid());
        if (std::strcmp(section, "server") != 0 || std::strcmp(key, "User") != 0 || !me) return fallback;
        current->handed_out_ = me->pw_name;
        return current->handed_out_.c_str();
    }
    auto it = current->settings_.find(key);
    if (it == current->settings_.end()) return fallback;
    current->handed_out_ = it->second;
    return current->handed_out_.c_str();
}

int LoadedDriver::store_private(LcddDriver* driver, void* data) {
    driver->private_data = data;
    return 0;
}

int LoadedDriver::init() {
    int result = function<int (*)(LcddDriver*)>("init")(&record_);
    initialised_ = result == 0;
    return result;
}

void LoadedDriver::close() {
    if (!initialised_) return;
    initialised_ = false;
    function<void (*)(LcddDriver*)>("close")(&record_);
}

int LoadedDriver::width() { return function<int (*)(LcddDriver*)>("width")(&record_); }
int LoadedDriver::height() { return function<int (*)(LcddDriver*)>("height")(&record_); }
void LoadedDriver::clear() { function<void (*)(LcddDriver*)>("clear")(&record_); }
void LoadedDriver::flush() { function<void (*)(LcddDriver*)>("flush")(&record_); }

void LoadedDriver::string(int x, int y, const std::string& text) {
    function<void (*)(LcddDriver*, int, int, const char*)>("string")(&record_, x, y, text.c_str());
}
void LoadedDriver::chr(int x, int y, char c) { function<void (*)(LcddDriver*, int, int, char)>("chr")(&record_, x, y, c); }
void LoadedDriver::hbar(int x, int y, int len, int promille) {
    function<void (*)(LcddDriver*, int, int, int, int, int)>("hbar")(&record_, x, y, len, promille, 0);
}
void LoadedDriver::vbar(int x, int y, int len, int promille) {
    function<void (*)(LcddDriver*, int, int, int, int, int)>("vbar")(&record_, x, y, len, promille, 0);
}
void LoadedDriver::num(int x, int n) { function<void (*)(LcddDriver*, int, int)>("num")(&record_, x, n); }
int LoadedDriver::icon(int x, int y, int icon) {
    return function<int (*)(LcddDriver*, int, int, int)>("icon")(&record_, x, y, icon);
}
void LoadedDriver::backlight(bool on) { function<void (*)(LcddDriver*, int)>("backlight")(&record_, on ? 1 : 0); }
void LoadedDriver::set_char(int n, const unsigned char rows[8]) {
    function<void (*)(LcddDriver*, int, unsigned char*)>("set_char")(&record_, n, const_cast<unsigned char*>(rows));
}
int LoadedDriver::get_free_chars() { return function<int (*)(LcddDriver*)>("get_free_chars")(&record_); }
std::string LoadedDriver::info() {
    const char* text = function<const char* (*)(LcddDriver*)>("get_info")(&record_);
    return text ? text : "";
}

}  // namespace pelmora::lcdd::testing
