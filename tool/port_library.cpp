#include "port_library.h"

#include <string>

#include "exit_status.h"
#include "messages.h"
#include "port_client/opening_text.h"
#include "port_client/varezede.h"
#include "stop_run.h"

namespace pelmora::tool {
namespace {

HMODULE library = nullptr;
bool access_taken = false;

template <typename F>
F bind(const char* name) {
    if (!library) {
        library = port_client::load_varezede();
        if (!library)
            stop_run(kExitLibraryMissing, msg::library_missing(),
                     port_client::library_not_loaded(GetLastError(), port_client::search_folders()));
    }
    F entry = port_client::varezede_function<F>(library, name);
    if (!entry) stop_run(kExitLibraryMissing, msg::function_missing(name), english::function_missing(name));
    return entry;
}

// The library's code for a port that could not carry an access out.
constexpr LONG kPortFailed = 4;

LONG checked(LONG result) {
    if (Error() == kPortFailed) stop_run(kExitNoPort, msg::port_unavailable());
    return result;
}

}  // namespace

LONG UnLock_() {
    static auto f = bind<LONG (*)()>("UnLock_");
    access_taken = true;
    return f();
}
LONG Lock_() {
    static auto f = bind<LONG (*)()>("Lock_");
    access_taken = false;
    return f();
}
LONG OpenPort(LPCSTR name, LONG range) {
    static auto f = bind<LONG (*)(LPCSTR, LONG)>("OpenPort");
    return f(name, range);
}
LONG Cteni_Control() {
    static auto f = bind<LONG (*)()>("Cteni_Control");
    return checked(f());
}
LONG Zapis_Control(LONG value) {
    static auto f = bind<LONG (*)(LONG)>("Zapis_Control");
    return checked(f(value));
}
LONG Cteni_Status() {
    static auto f = bind<LONG (*)()>("Cteni_Status");
    return checked(f());
}
LONG Cteni_Data() {
    static auto f = bind<LONG (*)()>("Cteni_Data");
    return checked(f());
}
LONG Zapis_Data(LONG value) {
    static auto f = bind<LONG (*)(LONG)>("Zapis_Data");
    return checked(f(value));
}
LONG Cekat(DWORD milliseconds) {
    static auto f = bind<LONG (*)(DWORD)>("Cekat");
    return f(milliseconds);
}

LONG Error() {
    static auto f = bind<LONG (*)()>("Error");
    return f();
}
LONG HandleCreateFile() {
    static auto f = bind<LONG (*)()>("HandleCreateFile");
    return f();
}

port_client::VarezedeCalls library_calls() {
    return {UnLock_, Lock_, Error, HandleCreateFile, OpenPort, Cteni_Control, Zapis_Control, Cteni_Status, Zapis_Data};
}

HMODULE port_library() { return library; }

void give_back_port_access() {
    if (!access_taken) return;
    access_taken = false;
    // Looked up here, not bound: a missing Lock_ must not stop the stop.
    if (auto lock = port_client::varezede_function<LONG (*)()>(library, "Lock_")) lock();
}

}  // namespace pelmora::tool
