// Anonymous pipes and the standard handles, on the process's descriptors.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "descriptors.h"
#include "kernel32.h"
#include "pelmora/pipes.h"

namespace pelmora::kernel {

// Carries Win32 pipe, read and write calls on POSIX descriptors. CreatePipe and GetStdHandle wrap
// descriptors in DescriptorHandles; ReadFile, WriteFile and PeekNamedPipe turn a handle back into
// its number through descriptor_of, make the system call and map errno to a Win32 code. The lookup
// leaves -1, and *inheritable untouched, for a handle of another kind, so a caller sets that flag
// beforehand.
int descriptor_of(HANDLE handle, bool* inheritable) {
    int fd = -1;
    with_handle(handle, [&](HandleObject& object) {
        if (auto* d = dynamic_cast<DescriptorHandle*>(&object)) {
            fd = d->fd();
            if (inheritable) *inheritable = d->inheritable();
        }
    });
    return fd;
}

int pipe_descriptor(HANDLE pipe) { return descriptor_of(pipe); }

}  // namespace pelmora::kernel

namespace {

using pelmora::kernel::descriptor_of;
using pelmora::kernel::DescriptorHandle;

// EPIPE is the writer's case. A reader at the end of a pipe gets no errno, so ReadFile and
// PeekNamedPipe choose ERROR_BROKEN_PIPE themselves.
DWORD error_from_errno(int error) {
    switch (error) {
        case EBADF: return ERROR_INVALID_HANDLE;
        case EPIPE: return ERROR_NO_DATA;
        case EFAULT: return ERROR_NOACCESS;
        case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
        default: return ERROR_GEN_FAILURE;
    }
}

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

bool is_pipe(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// An empty pipe whose writers have all gone.
bool writers_gone(int fd) {
    // The zero timeout keeps this from blocking. POLLHUP also shows while unread bytes remain, so
    // the caller has to find the pipe empty first, as PeekNamedPipe does.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// A write that meets a pipe no one reads gets EPIPE, as WriteFile gets
// ERROR_NO_DATA, and never SIGPIPE, which would end the process.
ssize_t write_without_sigpipe(int fd, const void* bytes, size_t size) {
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t pending;
    // A SIGPIPE already pending is not this write's; it is noted beforehand so that it is not
    // swallowed below.
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    // Blocked for this thread only: the signal a failed write raises goes to the writing thread
    // and stays pending there.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    ssize_t n;
    do n = write(fd, bytes, size);
    while (n < 0 && errno == EINTR);
    int error = errno;
    // Takes back the signal this write raised, or restoring the mask would deliver it. The zero
    // timeout returns at once when none is pending, as when SIGPIPE is ignored.
    if (n < 0 && error == EPIPE && !was_pending) {
        timespec none{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

}  // namespace

HANDLE WINAPI GetStdHandle(DWORD which) {
    int fd;
    switch (which) {
        case STD_INPUT_HANDLE: fd = 0; break;
        case STD_OUTPUT_HANDLE: fd = 1; break;
        case STD_ERROR_HANDLE: fd = 2; break;
        default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
    // A closed descriptor gives null with no error set here, unlike an unknown code, which gives
    // INVALID_HANDLE_VALUE.
    if (fcntl(fd, F_GETFD) < 0) return nullptr;
    // One handle each, made when first asked for, and made again once closed.
    static std::mutex made_mutex;
    static std::array<HANDLE, 3> made{};
    std::lock_guard<std::mutex> guard(made_mutex);
    // The kept handle may have been closed since; it counts only while it still resolves to this
    // same descriptor.
    if (!made[fd] || descriptor_of(made[fd]) != fd)
        made[fd] = pelmora::kernel::add_handle(std::make_unique<DescriptorHandle>(fd, false, true));
    return made[fd];
}

BOOL WINAPI CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES attributes, DWORD size) {
    if (!read_end || !write_end) return fail(ERROR_NOACCESS);
    int ends[2];
    // Close-on-exec: a child gets an end only as a standard handle it is given.
    if (pipe2(ends, O_CLOEXEC) != 0) return fail(error_from_errno(errno));
    // The size is a hint: a refusal is ignored, and 0 keeps the default capacity. Requests are
    // capped at 1 MiB, so 3,000,000 asks for 1,048,576.
    if (size > 0) (void)fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(std::min<DWORD>(size, 1u << 20)));
    // Kept in the handle alone for CreateProcessA to consult; the descriptors stay close-on-exec
    // either way.
    bool inheritable = attributes && attributes->bInheritHandle;
    *read_end = pelmora::kernel::add_handle(std::make_unique<DescriptorHandle>(ends[0], true, inheritable));
    *write_end = pelmora::kernel::add_handle(std::make_unique<DescriptorHandle>(ends[1], true, inheritable));
    return TRUE;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read_bytes, LPOVERLAPPED overlapped) {
    if (overlapped || !read_bytes) return fail(ERROR_INVALID_PARAMETER);
    *read_bytes = 0;
    int fd = descriptor_of(file);
    if (fd < 0) return fail(ERROR_INVALID_HANDLE);
    // Has to come before the read: a read of no bytes returns 0, which on a pipe would be taken
    // for its end.
    if (to_read == 0) return TRUE;
    if (!buffer) return fail(ERROR_NOACCESS);
    ssize_t n;
    do n = read(fd, buffer, to_read);
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail(error_from_errno(errno));
    // The end of a pipe is an error; the end of a file is a read of nothing.
    if (n == 0 && is_pipe(fd)) return fail(ERROR_BROKEN_PIPE);
    *read_bytes = static_cast<DWORD>(n);
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED overlapped) {
    if (overlapped || !written) return fail(ERROR_INVALID_PARAMETER);
    *written = 0;
    int fd = descriptor_of(file);
    if (fd < 0) return fail(ERROR_INVALID_HANDLE);
    if (to_write > 0 && !buffer) return fail(ERROR_NOACCESS);
    const char* bytes = static_cast<const char*>(buffer);
    DWORD done = 0;
    // One write may take only part. If a pipe takes 65,536 of 100,000 bytes and its reader then
    // goes, the next write fails and *written reports 65,536 along with ERROR_NO_DATA.
    while (done < to_write) {
        ssize_t n = write_without_sigpipe(fd, bytes + done, to_write - done);
        if (n < 0) {
            *written = done;
            return fail(error_from_errno(errno));
        }
        done += static_cast<DWORD>(n);
    }
    *written = done;
    return TRUE;
}

BOOL WINAPI PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read_bytes, LPDWORD available,
                          LPDWORD left_in_message) {
    int fd = descriptor_of(pipe);
    if (fd < 0) return fail(ERROR_INVALID_HANDLE);
    if (!is_pipe(fd)) return fail(ERROR_INVALID_FUNCTION);
    int held = 0;
    if (ioctl(fd, FIONREAD, &held) != 0) return fail(error_from_errno(errno));
    if (held == 0 && writers_gone(fd)) return fail(ERROR_BROKEN_PIPE);
    DWORD copied = 0;
    if (buffer && size > 0 && held > 0) {
        // The bytes copied into a pipe of its own, which leaves them in this one.
        int copy[2];
        if (pipe2(copy, O_CLOEXEC | O_NONBLOCK) != 0) return fail(error_from_errno(errno));
        // tee may copy fewer bytes than asked, so the count comes from what is read back. It must
        // not block if another reader empties the pipe after the bytes were counted.
        ssize_t n = tee(fd, copy[1], std::min<size_t>(size, static_cast<size_t>(held)), SPLICE_F_NONBLOCK);
        if (n > 0) n = read(copy[0], buffer, static_cast<size_t>(n));
        int error = errno;
        close(copy[0]);
        close(copy[1]);
        if (n < 0) return fail(error_from_errno(error));
        copied = static_cast<DWORD>(n);
    }
    if (read_bytes) *read_bytes = copied;
    // Everything held, not what was copied: with 10 bytes waiting and a buffer of 4, read_bytes is
    // 4 and available 10.
    if (available) *available = static_cast<DWORD>(held);
    if (left_in_message) *left_in_message = 0;  // a byte pipe has no messages
    return TRUE;
}
