#include "handles.h"

#include <map>
#include <mutex>

#include "kernel32.h"

namespace pelmora::kernel {
namespace {

std::mutex table_mutex;
std::map<uintptr_t, std::unique_ptr<HandleObject>>& table() {
    static auto* objects = new std::map<uintptr_t, std::unique_ptr<HandleObject>>;
    return *objects;
}
uintptr_t next_value = 0x40;

}  // namespace

HANDLE add_handle(std::unique_ptr<HandleObject> object) {
    std::lock_guard<std::mutex> guard(table_mutex);
    uintptr_t value = next_value;
    next_value += 4;  // multiples of four, as Windows gives them
    table().emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

bool with_handle(HANDLE handle, const std::function<void(HandleObject&)>& body) {
    std::lock_guard<std::mutex> guard(table_mutex);
    auto it = table().find(reinterpret_cast<uintptr_t>(handle));
    if (it == table().end()) return false;
    body(*it->second);
    return true;
}

void for_each_handle(const std::function<void(HandleObject&)>& body) {
    std::lock_guard<std::mutex> guard(table_mutex);
    for (auto& [value, object] : table()) body(*object);
}

}  // namespace pelmora::kernel

BOOL WINAPI CloseHandle(HANDLE handle) {
    std::unique_ptr<pelmora::kernel::HandleObject> doomed;
    {
        std::lock_guard<std::mutex> guard(pelmora::kernel::table_mutex);
        auto& objects = pelmora::kernel::table();
        auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        doomed = std::move(it->second);
        objects.erase(it);
    }
    return TRUE;  // the object closes outside the table's lock
}
