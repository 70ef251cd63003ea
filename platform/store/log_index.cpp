#include "log_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pelmora/host.h"

namespace pelmora::registry {
namespace {

// Where SQLite's own VFS keeps the index's locks, so that a connection of
// SQLite's VFS and one of ours exclude each other: eight lock bytes, then
// the byte that every process with the index open holds shared.
constexpr off_t kLockBase = 120;
constexpr off_t kOpenersByte = kLockBase + SQLITE_SHM_NLOCK;

// The index's header as SQLite writes it twice at its start, in the
// machine's byte order; its salts are copied from the log's header as they
// stand there.
struct IndexHeader {
    uint32_t version;
    uint32_t unused;
    uint32_t change;
    uint8_t initialised;
    uint8_t big_endian_checksum;
    uint16_t page_size;  // 1 stands for 65536
    uint32_t last_frame;
    uint32_t pages;
    uint32_t frame_checksum[2];
    uint8_t salt[8];
    uint32_t checksum[2];
};
static_assert(sizeof(IndexHeader) == 48);

constexpr off_t kLogHeader = 32;
constexpr off_t kFrameHeader = 24;

struct IndexedFile {
    sqlite3_file base;  // first, so that SQLite's pointer is this one's
    sqlite3_file* beneath;
    std::string index_path;
    std::string log_path;
    int index_fd = -1;
    std::vector<void*> regions;
    int region_size = 0;
};

IndexedFile* indexed(sqlite3_file* file) { return reinterpret_cast<IndexedFile*>(file); }
const sqlite3_io_methods* below(sqlite3_file* file) { return indexed(file)->beneath->pMethods; }

uint32_t big_endian(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

bool read_exactly(int fd, void* into, size_t size, off_t at) {
    return pread(fd, into, size, at) == static_cast<ssize_t>(size);
}

// Whether the index left by earlier processes describes the log as it lies
// on disk: a header written whole, the log's salts, and the log's last
// indexed frame where the index puts it, a commit with the same running
// checksum. A log removed, replaced or cut short since fails one of these.
bool index_matches_log(int index_fd, const std::string& log_path) {
    IndexHeader copies[2];
    if (!read_exactly(index_fd, copies, sizeof copies, 0)) return false;
    const IndexHeader& header = copies[0];
    if (std::memcmp(&copies[0], &copies[1], sizeof header) != 0 || !header.initialised) return false;
    int log = open(log_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (log < 0) return false;
    uint8_t log_header[kLogHeader];
    bool matches = read_exactly(log, log_header, sizeof log_header, 0) &&
                   std::memcmp(log_header + 16, header.salt, sizeof header.salt) == 0;
    if (matches && header.last_frame > 0) {
        off_t page_size = header.page_size == 1 ? 65536 : header.page_size;
        off_t at = kLogHeader + (off_t{header.last_frame} - 1) * (kFrameHeader + page_size);
        uint8_t frame[kFrameHeader];
        matches = read_exactly(log, frame, sizeof frame, at) && big_endian(frame + 4) != 0 &&
                  std::memcmp(frame + 8, header.salt, sizeof header.salt) == 0 &&
                  big_endian(frame + 16) == header.frame_checksum[0] &&
                  big_endian(frame + 20) == header.frame_checksum[1];
    }
    close(log);
    return matches;
}

// Cleared in place, not cut to nothing: SQLite then rebuilds it from the log,
// and its blocks stay the file's.
bool clear_index(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    std::vector<char> zeros(65536);
    for (off_t at = 0; at < st.st_size; at += static_cast<off_t>(zeros.size())) {
        size_t size = static_cast<size_t>(std::min<off_t>(st.st_size - at, static_cast<off_t>(zeros.size())));
        if (pwrite(fd, zeros.data(), size, at) != static_cast<ssize_t>(size)) return false;
    }
    return true;
}

// Opens the index and joins its openers. SQLite's own VFS clears the index
// whenever it is the only opener, so that every process that starts alone
// rebuilds it by reading the whole log; the index is kept instead while it
// still describes the log, and is rebuilt only when it does not.
int attach_index(IndexedFile* file) {
    int fd = open(file->index_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return SQLITE_CANTOPEN;
    if (files::lock_range(fd, F_WRLCK, kOpenersByte, 1, false)) {
        if (!index_matches_log(fd, file->log_path) && !clear_index(fd)) {
            close(fd);
            return SQLITE_IOERR_SHMOPEN;
        }
    }
    // Shared from here on: also where another opener had it, once that one
    // is through with its own check.
    if (!files::lock_range(fd, F_RDLCK, kOpenersByte, 1, true)) {
        close(fd);
        return SQLITE_IOERR_SHMOPEN;
    }
    file->index_fd = fd;
    return SQLITE_OK;
}

int index_map(sqlite3_file* base, int region, int region_size, int extend, void volatile** mapped) {
    IndexedFile* file = indexed(base);
    *mapped = nullptr;
    if (file->index_fd < 0) {
        int rc = attach_index(file);
        if (rc != SQLITE_OK) return rc;
    }
    auto index = static_cast<size_t>(region);
    if (index < file->regions.size() && file->regions[index]) {
        *mapped = file->regions[index];
        return SQLITE_OK;
    }
    off_t end = (off_t{region} + 1) * region_size;
    struct stat st;
    if (fstat(file->index_fd, &st) != 0) return SQLITE_IOERR_SHMSIZE;
    if (st.st_size < end) {
        if (!extend) return SQLITE_OK;
        // Blocks reserved before they are written through the mapping: a
        // full disk is an error here, never a fault there.
        std::string why;
        if (!files::reserve(file->index_fd, file->index_path, static_cast<uint64_t>(end), &why))
            return SQLITE_IOERR_SHMSIZE;
    }
    void* at = mmap(nullptr, static_cast<size_t>(region_size), PROT_READ | PROT_WRITE, MAP_SHARED, file->index_fd,
                    end - region_size);
    if (at == MAP_FAILED) return SQLITE_IOERR_SHMMAP;
    if (file->regions.size() <= index) file->regions.resize(index + 1, nullptr);
    file->regions[index] = at;
    file->region_size = region_size;
    *mapped = at;
    return SQLITE_OK;
}

int index_lock(sqlite3_file* base, int offset, int count, int flags) {
    IndexedFile* file = indexed(base);
    if (file->index_fd < 0) return SQLITE_IOERR_SHMLOCK;
    short type = (flags & SQLITE_SHM_UNLOCK) ? F_UNLCK : (flags & SQLITE_SHM_SHARED) ? F_RDLCK : F_WRLCK;
    if (files::lock_range(file->index_fd, type, kLockBase + offset, count, false)) return SQLITE_OK;
    return errno == EAGAIN || errno == EACCES ? SQLITE_BUSY : SQLITE_IOERR_SHMLOCK;
}

void index_barrier(sqlite3_file*) { std::atomic_thread_fence(std::memory_order_seq_cst); }

void unmap_index(IndexedFile* file) {
    for (void* region : file->regions)
        if (region) munmap(region, static_cast<size_t>(file->region_size));
    file->regions.clear();
    if (file->index_fd >= 0) close(file->index_fd);
    file->index_fd = -1;
}

int index_unmap(sqlite3_file* base, int remove) {
    IndexedFile* file = indexed(base);
    unmap_index(file);
    // Asked only of the last opener, as it removes the log.
    if (remove) unlink(file->index_path.c_str());
    return SQLITE_OK;
}

int file_close(sqlite3_file* base) {
    IndexedFile* file = indexed(base);
    unmap_index(file);
    int rc = below(base)->xClose(file->beneath);
    file->~IndexedFile();
    return rc;
}

int file_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return below(f)->xRead(indexed(f)->beneath, buffer, amount, offset);
}
int file_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    return below(f)->xWrite(indexed(f)->beneath, buffer, amount, offset);
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) { return below(f)->xTruncate(indexed(f)->beneath, size); }
int file_sync(sqlite3_file* f, int flags) { return below(f)->xSync(indexed(f)->beneath, flags); }
int file_size(sqlite3_file* f, sqlite3_int64* size) { return below(f)->xFileSize(indexed(f)->beneath, size); }
int file_lock(sqlite3_file* f, int level) { return below(f)->xLock(indexed(f)->beneath, level); }
int file_unlock(sqlite3_file* f, int level) { return below(f)->xUnlock(indexed(f)->beneath, level); }
int file_reserved(sqlite3_file* f, int* out) { return below(f)->xCheckReservedLock(indexed(f)->beneath, out); }
int file_control(sqlite3_file* f, int op, void* arg) { return below(f)->xFileControl(indexed(f)->beneath, op, arg); }
int file_sector_size(sqlite3_file* f) { return below(f)->xSectorSize(indexed(f)->beneath); }
int file_device(sqlite3_file* f) { return below(f)->xDeviceCharacteristics(indexed(f)->beneath); }
int file_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** pages) {
    *pages = nullptr;
    if (below(f)->iVersion < 3 || !below(f)->xFetch) return SQLITE_OK;
    return below(f)->xFetch(indexed(f)->beneath, offset, amount, pages);
}
int file_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* pages) {
    if (below(f)->iVersion < 3 || !below(f)->xUnfetch) return SQLITE_OK;
    return below(f)->xUnfetch(indexed(f)->beneath, offset, pages);
}

const sqlite3_io_methods kMethods = {
    3,           file_close,   file_read,       file_write,    file_truncate, file_sync,
    file_size,   file_lock,    file_unlock,     file_reserved, file_control,  file_sector_size,
    file_device, index_map,    index_lock,      index_barrier, index_unmap,   file_fetch,
    file_unfetch,
};

constexpr int kAlignment = 16;
int header_size() { return (static_cast<int>(sizeof(IndexedFile)) + kAlignment - 1) / kAlignment * kAlignment; }

}  // namespace

int indexed_file_size(const sqlite3_vfs* beneath) { return header_size() + beneath->szOsFile; }

int open_indexed(sqlite3_vfs* beneath, const char* name, sqlite3_file* base, int flags, int* out_flags) {
    auto* file = new (base) IndexedFile;
    file->base.pMethods = nullptr;
    file->beneath = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(base) + header_size());
    file->beneath->pMethods = nullptr;
    int rc = beneath->xOpen(beneath, name, file->beneath, flags, out_flags);
    if (file->beneath->pMethods == nullptr) {
        file->~IndexedFile();
        base->pMethods = nullptr;
        return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
    }
    if (name && (flags & SQLITE_OPEN_MAIN_DB)) {
        file->index_path = std::string(name) + "-shm";
        file->log_path = std::string(name) + "-wal";
    }
    file->base.pMethods = &kMethods;
    return rc;
}

}  // namespace pelmora::registry
