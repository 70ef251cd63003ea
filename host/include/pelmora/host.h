// What the emulated PC and its simulated hardware take from the host: a
// folder of the user's own that no one else can swap from under them, held
// open; files in it opened only relative to that descriptor, never through
// a link, never when another user may change them or when they have a second
// name; blocks reserved before they are mapped; and the host's boot.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace pelmora::files {

// The setting by which the user names another PC folder, for the advice in
// messages: "PELMORA_PC_DIR", unless the program that loaded the system
// names its own (LCDd's PCDir).
const std::string& folder_setting();
void set_folder_setting(const std::string& name);

// A file's permission bits as chmod takes them: "0644".
std::string mode_text(mode_t mode);

// Why an entry is not to be trusted, and what to do about it; empty when it
// is. A file must also have no other name (a hard link).
std::string entry_problem(const std::string& path, const struct stat& st, bool folder);

// What name in the folder is, never through a link (the descriptor itself
// when name is empty), and whether another file or folder is mounted on it,
// as a bind mount puts one there, in one call; false with errno set when it
// cannot be looked at.
bool entry_status(int folder_fd, const std::string& name, struct stat* st, bool* mounted);
// Why an entry with a mount on it is refused.
std::string mounted_problem(const std::string& path);

// Opens the folder at path (absolute), making what is missing of it 0700,
// as ssh and sudo check their files: every folder above it is owned by root
// or the user and writable by no one else, unless it has the sticky bit and
// the next folder down is the user's own (or root's, who alone may rename it
// there then); the folder itself is the user's
// alone. A symbolic link on the way is followed only where it lies in such a
// folder. The check is made on the descriptors it walks, so what it returns
// is the folder checked, whatever is renamed meanwhile; *real is its path
// with no link in it. -1 with errno and *why set otherwise.
int open_trusted_folder(const std::string& path, std::string* real, std::string* why);

// Opens the file at path (absolute) to be read, after the same walk, each
// folder on the way checked as one above the PC folder is; nothing is made.
// advice ends a refusal of a folder: what to do instead. *real is the file's
// path with no link in it. -1 with errno and *why set otherwise.
int open_trusted_file(const std::string& path, const std::string& advice, std::string* real, std::string* why);

// Opens name in the folder held open as folder_fd (folder is its path, for
// messages), creating it 0600 with O_CREAT, when it is a regular file of the
// user's that no one else may write, with no other name and no mount on it.
// Close-on-exec. -1 with errno and *why set otherwise.
int open_private(int folder_fd, const std::string& folder, const std::string& name, int flags, std::string* why);

// What to do about a failure (error, an errno) to open or make name in the
// folder held open as folder_fd: ": chmod u+rwx FOLDER" and the like, to
// follow the failure's text; empty when nothing the user can mend is seen.
std::string not_writable_fix(int folder_fd, const std::string& folder, const std::string& name, int error);

// The same for a folder in it, made 0700 when missing.
int open_private_folder(int folder_fd, const std::string& folder, const std::string& name, std::string* why);

// Gives an open file size bytes, every one of them backed by a block of its
// own, so that a full disk is an error here and never a fault where the file
// is mapped. Call it on every open of a file that is to be mapped, whatever
// its size says: a file with holes (`truncate -s`) has the size and none of
// the blocks. A file still empty on a copy-on-write file system (btrfs) is
// first made to be overwritten in place, as such a disk would otherwise want
// new blocks for each write to a page.
bool reserve(int fd, const std::string& path, uint64_t size, std::string* why);

// Takes (F_RDLCK, F_WRLCK) or gives back (F_UNLCK) an open-file-description
// lock on length bytes of fd from start, waiting for it when asked. Such a
// lock is the descriptor's, not the process's: it conflicts with another
// descriptor's in the same process too, and goes when the descriptor's last
// copy closes. false with errno set (EAGAIN: held elsewhere) otherwise.
bool lock_range(int fd, short type, off_t start, off_t length, bool wait);

// The whole text of a file that the kernel makes (/proc, /sys), which a
// single read may cut short; empty when it cannot be read.
std::string read_kernel_file(const char* path);

// The host's boot, which its monotonic clock counts from.
std::string host_boot_id();

}  // namespace pelmora::files
