// Handles that stand for a file descriptor of the process: a pipe's ends,
// and the standard handles.
#pragma once

#include <unistd.h>

#include "handles.h"
#include "win_types.h"

namespace pelmora::kernel {

class DescriptorHandle : public HandleObject {
public:
    // owned: closing the handle closes the descriptor (a pipe's end); a
    // standard handle's stays the process's.
    DescriptorHandle(int fd, bool owned, bool inheritable) : fd_(fd), owned_(owned), inheritable_(inheritable) {}
    ~DescriptorHandle() override {
        if (owned_) close(fd_);
    }
    int fd() const { return fd_; }
    bool inheritable() const { return inheritable_; }

private:
    int fd_;
    bool owned_;
    bool inheritable_;
};

// The descriptor behind a handle, and whether a child may inherit it; -1
// when the handle is not open or stands for none.
int descriptor_of(HANDLE handle, bool* inheritable = nullptr);

}  // namespace pelmora::kernel
