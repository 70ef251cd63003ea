// What the emulated PC and its simulated hardware take from the host: files
// of the user's own, opened only when they belong to the user and no one
// else may change them, never through a link or onto a device, made 0600,
// their blocks reserved before they are mapped; and the host's boot.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace pelmora::files {

// A file's permission bits as chmod takes them: "0644".
std::string mode_text(mode_t mode);

// Why an entry is not to be trusted, and what to do about it; empty when it is.
std::string entry_problem(const std::string& path, const struct stat& st, bool folder);

// Opens folder/name (creating it 0600 with O_CREAT) when it is a regular
// file of the user's that no one else may write. -1 with errno and *why
// set otherwise.
int open_private(const std::string& folder, const std::string& name, int flags, std::string* why);

// Gives an open file size bytes with its blocks reserved, so that a full
// disk is an error here and never a fault where the file is mapped.
bool reserve(int fd, const std::string& path, uint64_t size, std::string* why);

// The host's boot, which its monotonic clock counts from.
std::string host_boot_id();

}  // namespace pelmora::files
