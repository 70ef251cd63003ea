// Reads and writes of a file mapped shared, made safe from the file: when
// the kernel cannot back a page of it (the file cut short from outside, a
// full disk on a file system that wants a block for each write), the access
// raises SIGBUS, which would end the process. Within guard_mapping() that
// fault ends the body at the access instead, and guard_mapping() says so.
//
// One handler serves the process; a copy of this library in another shared
// object installs its own, which hands on whatever is not its guard's, and
// every object that links this library stays loaded, so no handler is
// unloaded while installed. Guards nest, and each thread has its own.
#pragma once

#include <setjmp.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelmora::files {

namespace guard_detail {

struct Frame {
    sigjmp_buf jump;
    uintptr_t begin;
    uintptr_t end;
    Frame* outer;
};

// Makes frame the thread's innermost guard and gives the one it was.
Frame* enter(Frame* frame);
void leave(Frame* outer);

}  // namespace guard_detail

// Runs body(), which reads or writes bytes in [begin, begin + size) of a
// shared file mapping. True when it ran to its end; false when an access to
// those bytes faulted and the body was left at that access. So the body does
// plain work: nothing in it owns a resource or holds a lock that a
// destructor would let go, as none runs when it is left (copy out what is to
// be shown; show it afterwards). What it must undo, it notes where it can
// be read afterwards (a member, not a local).
template <typename Body>
bool guard_mapping(const void* begin, size_t size, Body&& body) {
    guard_detail::Frame frame;
    frame.begin = reinterpret_cast<uintptr_t>(begin);
    frame.end = frame.begin + size;
    frame.outer = guard_detail::enter(&frame);
    if (sigsetjmp(frame.jump, 0) != 0) {
        guard_detail::leave(frame.outer);
        return false;
    }
    body();
    guard_detail::leave(frame.outer);
    return true;
}

// Why an access to a mapping of the first size bytes of fd (path) faulted,
// in the user's terms.
std::string mapping_fault(int fd, const std::string& path, uint64_t size);

}  // namespace pelmora::files
