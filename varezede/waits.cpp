// Millisecond waits: Cekat polls the high-resolution counter, CekatEx blocks
// in the thread's message queue on a timer.
#include <new>

#include "exports.h"
#include "library_state.h"

using namespace pelmora::varezede;

namespace {

LONG elapsed_ms(const LARGE_INTEGER& t0, const LARGE_INTEGER& f) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<LONG>((now.QuadPart - t0.QuadPart) * 1000 / f.QuadPart);
}

}  // namespace

LONG WINAPI Cekat(DWORD milliseconds) {
    Last_Error = 0;
    LARGE_INTEGER t0, f, now;
    QueryPerformanceCounter(&t0);
    if (!QueryPerformanceFrequency(&f) || f.QuadPart == 0) return 0;
    LONGLONG ticks = static_cast<LONGLONG>(static_cast<ULONGLONG>(milliseconds)) * f.QuadPart / 1000;
    do {
        QueryPerformanceCounter(&now);
    } while (now.QuadPart - t0.QuadPart < ticks);
    return static_cast<LONG>((now.QuadPart - t0.QuadPart) * 1000 / f.QuadPart);
}

LONG WINAPI CekatEx(DWORD milliseconds) {
    Last_Error = 0;
    LARGE_INTEGER t0, f;
    QueryPerformanceCounter(&t0);
    bool have_frequency = QueryPerformanceFrequency(&f) && f.QuadPart != 0;
    MSG* message = new (std::nothrow) MSG;
    if (!message) {
        chyba("p_struktura");
        return 0;
    }
    PeekMessageA(message, nullptr, 0, 0, PM_REMOVE);  // a message it removes is dropped
    UINT_PTR id = SetTimer(nullptr, 1, milliseconds, nullptr);
    if (id == 0) {
        chyba("SetTimer");
        delete message;
        return 0;
    }
    // Any WM_TIMER of the thread ends the wait; everything else, WM_QUIT
    // included, is dropped.
    do {
        GetMessageA(message, nullptr, 0, 0);
    } while (message->message != WM_TIMER);
    KillTimer(nullptr, id);
    delete message;
    return have_frequency ? elapsed_ms(t0, f) : 0;
}
