// The process's table of kernel object handles (mutexes, devices).
#pragma once

#include <functional>
#include <memory>

#include "win_types.h"

namespace pelmora::kernel {

// One open handle's object; closing the handle destroys it.
class HandleObject {
public:
    virtual ~HandleObject() = default;
};

PELMORA_API_CXX HANDLE add_handle(std::unique_ptr<HandleObject> object);
// Runs body(object) with the handle's object, or returns false when the
// handle is not open; the table stays locked meanwhile, so body stays short.
PELMORA_API_CXX bool with_handle(HANDLE handle, const std::function<void(HandleObject&)>& body);
// Runs body on every open handle's object, the table locked meanwhile.
void for_each_handle(const std::function<void(HandleObject&)>& body);

}  // namespace pelmora::kernel
