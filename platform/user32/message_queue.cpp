// The thread's message queue and its timers, for threads without windows.
// Posted messages come first, then WM_QUIT, then the WM_TIMER of a timer
// that is due, as Windows orders them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "kernel32.h"
#include "pelmora/clock.h"
#include "user32.h"

namespace {

using Clock = std::chrono::steady_clock;

// Windows' limit on the user objects of a process; timers are counted here.
constexpr size_t kMaxTimersPerProcess = 10000;

struct Timer {
    UINT_PTR id;
    std::chrono::milliseconds interval;
    Clock::time_point due;
    TIMERPROC proc;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<MSG> posted;
    bool quit = false;
    int quit_code = 0;
    std::vector<Timer> timers;
};

std::mutex registry_mutex;
std::map<DWORD, std::shared_ptr<Queue>>& queues() {
    static auto* map = new std::map<DWORD, std::shared_ptr<Queue>>;
    return *map;
}
size_t timer_count = 0;
// A windowless timer's id is the system's choice, as on Windows: a large
// number, unique in the process while the timer lives, so that it never
// meets the small ids callers pass.
constexpr UINT_PTR kHighestTimerId = 0x7FFF;
constexpr UINT_PTR kLowestTimerId = 0x100;
std::set<UINT_PTR>& timer_ids() {
    static auto* ids = new std::set<UINT_PTR>;
    return *ids;
}
UINT_PTR next_timer_id = kHighestTimerId;

// Under registry_mutex.
UINT_PTR new_timer_id() {
    while (timer_ids().count(next_timer_id))
        next_timer_id = next_timer_id == kLowestTimerId ? kHighestTimerId : next_timer_id - 1;
    UINT_PTR id = next_timer_id;
    next_timer_id = id == kLowestTimerId ? kHighestTimerId : id - 1;
    timer_ids().insert(id);
    return id;
}

// Drops the thread's queue when the thread ends.
struct QueueOwner {
    DWORD thread = 0;
    std::shared_ptr<Queue> queue;
    ~QueueOwner() {
        if (!queue) return;
        std::lock_guard<std::mutex> guard(registry_mutex);
        timer_count -= queue->timers.size();
        for (const Timer& t : queue->timers) timer_ids().erase(t.id);
        queues().erase(thread);
    }
};
thread_local QueueOwner owner;

Queue& own_queue() {
    if (!owner.queue) {
        owner.thread = GetCurrentThreadId();
        owner.queue = std::make_shared<Queue>();
        std::lock_guard<std::mutex> guard(registry_mutex);
        queues()[owner.thread] = owner.queue;
    }
    return *owner.queue;
}

bool in_filter(UINT message, UINT low, UINT high) {
    if (low == 0 && high == 0) return true;
    return message >= low && message <= high;
}

MSG make_message(UINT message, WPARAM wparam, LPARAM lparam) {
    MSG msg{};
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    msg.time = GetTickCount();
    return msg;
}

// Takes the next message that passes the filter; false when none is ready.
// *next_due tells when a timer will be.
bool take(Queue& q, MSG* out, UINT low, UINT high, bool remove, Clock::time_point* next_due) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!in_filter(it->message, low, high)) continue;
        *out = *it;
        if (remove) q.posted.erase(it);
        return true;
    }
    // WM_QUIT passes every filter.
    if (q.quit) {
        *out = make_message(WM_QUIT, static_cast<WPARAM>(q.quit_code), 0);
        if (remove) q.quit = false;
        return true;
    }
    *next_due = Clock::time_point::max();
    if (!in_filter(WM_TIMER, low, high)) return false;
    Clock::time_point now = Clock::now();
    for (Timer& t : q.timers) {
        if (t.due <= now) {
            *out = make_message(WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
            // One WM_TIMER however many intervals passed, as on Windows.
            if (remove) t.due = now + t.interval;
            return true;
        }
        if (t.due < *next_due) *next_due = t.due;
    }
    return false;
}

}  // namespace

BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max, UINT remove) {
    if (!msg) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Queue& q = own_queue();
    std::lock_guard<std::mutex> guard(q.mutex);
    Clock::time_point next_due;
    MSG found;
    if (!take(q, &found, filter_min, filter_max, (remove & PM_REMOVE) != 0, &next_due)) return FALSE;
    *msg = found;
    return TRUE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filter_min, UINT filter_max) {
    if (!msg) {
        SetLastError(ERROR_NOACCESS);
        return -1;
    }
    if (window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    Queue& q = own_queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    while (true) {
        Clock::time_point next_due;
        MSG found;
        if (take(q, &found, filter_min, filter_max, true, &next_due)) {
            *msg = found;
            return found.message == WM_QUIT ? FALSE : TRUE;
        }
        if (next_due == Clock::time_point::max()) q.wake.wait(lock);
        else q.wake.wait_until(lock, next_due);
    }
}

BOOL WINAPI PostThreadMessageA(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> guard(registry_mutex);
        auto it = queues().find(thread_id);
        if (it != queues().end()) q = it->second;
    }
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        q->posted.push_back(make_message(message, wparam, lparam));
    }
    q->wake.notify_all();
    return TRUE;
}

void WINAPI PostQuitMessage(int exit_code) {
    Queue& q = own_queue();
    std::lock_guard<std::mutex> guard(q.mutex);
    q.quit = true;
    q.quit_code = exit_code;
}

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A faster PC's timers come sooner; Windows keeps the interval within these bounds.
    elapse /= pelmora::pc::timer_rate();
    if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
    if (elapse > USER_TIMER_MAXIMUM) elapse = USER_TIMER_MAXIMUM;
    Queue& q = own_queue();
    std::lock_guard<std::mutex> registry_guard(registry_mutex);
    std::lock_guard<std::mutex> guard(q.mutex);
    auto interval = std::chrono::milliseconds(elapse);
    for (Timer& t : q.timers) {
        if (id != 0 && t.id == id) {  // the thread's timer of that id is replaced
            t.interval = interval;
            t.due = Clock::now() + interval;
            t.proc = proc;
            return id;
        }
    }
    if (timer_count >= kMaxTimersPerProcess) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return 0;
    }
    UINT_PTR new_id = new_timer_id();
    q.timers.push_back(Timer{new_id, interval, Clock::now() + interval, proc});
    ++timer_count;
    q.wake.notify_all();
    return new_id;
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id) {
    if (window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Queue& q = own_queue();
    std::lock_guard<std::mutex> registry_guard(registry_mutex);
    std::lock_guard<std::mutex> guard(q.mutex);
    for (auto it = q.timers.begin(); it != q.timers.end(); ++it) {
        if (it->id == id) {
            q.timers.erase(it);
            timer_ids().erase(id);
            --timer_count;
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
