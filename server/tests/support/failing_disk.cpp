/*
 * Puts a layer between SQLite and the system's file system that can refuse growth, and picks the
 * statement at which a failure begins. After `install`, `x_open` wraps the files of new
 * connections, and the other `x_` functions hand calls on to the system's. `StatementFaults` hooks
 * into one connection: its trace callback counts statements and at the armed one sets the shared
 * flag `g_full`, or its progress callback interrupts. `install` has to run before the connection
 * under test is opened, or a full disk does not reach it.
 */
#include "support/failing_disk.hpp"

#include <cstring>
#include <mutex>

namespace veltrano::testing {

namespace {

// One flag for the whole process: a fault armed on one connection also stops the files of others
// on this VFS from growing.
std::atomic<bool> g_full{false};
sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs{};

// Our file, with the system's file right behind it in the same allocation.
struct File {
    // Has to stay the first member: SQLite hands back a plain `sqlite3_file*`, and `real_of` casts
    // that pointer to `File`.
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
    return real_of(f)->pMethods->xRead(real_of(f), buf, n, at);
}
// While full, compares the end of the write with the present size. In a file of 8192 bytes, 4096
// bytes at offset 4096 end at 8192 and pass, while the same at 8192 would end at 12288 and get
// SQLITE_FULL. A size that cannot be read is answered with SQLITE_FULL too.
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
    if (g_full.load()) {
        sqlite3_int64 size = 0;
        if (real_of(f)->pMethods->xFileSize(real_of(f), &size) != SQLITE_OK || at + n > size) return SQLITE_FULL;
    }
    return real_of(f)->pMethods->xWrite(real_of(f), buf, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int x_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int x_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) {
    // A size hint would allocate the space ahead, past the fault.
    if (op == SQLITE_FCNTL_SIZE_HINT && g_full.load()) return SQLITE_FULL;
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int drop) { return real_of(f)->pMethods->xShmUnmap(real_of(f), drop); }
int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
    return real_of(f)->pMethods->xFetch(real_of(f), at, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return real_of(f)->pMethods->xUnfetch(real_of(f), at, p); }

// Version 2: no memory-mapped reads, so every read passes xRead.
const sqlite3_io_methods g_methods{2,           x_close,      x_read,      x_write,        x_truncate,
                                   x_sync,      x_file_size,  x_lock,      x_unlock,       x_check_reserved,
                                   x_file_control, x_sector_size, x_device, x_shm_map,    x_shm_lock,
                                   x_shm_barrier, x_shm_unmap, x_fetch,    x_unfetch};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = g_base->xOpen(g_base, name, file->real, flags, out_flags);
    // SQLite calls xClose even after a failed open if pMethods is set, so it is set exactly when
    // the system's file has methods to close with.
    file->base.pMethods = file->real->pMethods != nullptr ? &g_methods : nullptr;
    return rc;
}
// From here down the received VFS is ignored and `g_base` passed instead, since the system's
// functions expect their own object.
int x_delete(sqlite3_vfs*, const char* name, int sync) { return g_base->xDelete(g_base, name, sync); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_base->xFullPathname(g_base, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { g_base->xDlError(g_base, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* name))(void) { return g_base->xDlSym(g_base, handle, name); }
void x_dl_close(sqlite3_vfs*, void* handle) { g_base->xDlClose(g_base, handle); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int x_sleep(sqlite3_vfs*, int micro) { return g_base->xSleep(g_base, micro); }
int x_current_time(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int x_last_error(sqlite3_vfs*, int n, char* out) { return g_base->xGetLastError(g_base, n, out); }
int x_current_time64(sqlite3_vfs*, sqlite3_int64* out) { return g_base->xCurrentTimeInt64(g_base, out); }

}  // namespace

void FillingDisk::install() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Looked up before registering: afterwards the default would be `g_vfs` itself, and its
        // functions would call themselves without end.
        g_base = sqlite3_vfs_find(nullptr);
        // Version 2 reaches as far as xCurrentTimeInt64; the system-call members belong to version
        // 3 and stay null. `g_vfs` is static because SQLite keeps the pointer.
        g_vfs = sqlite3_vfs{.iVersion = 2,
                            .szOsFile = static_cast<int>(sizeof(File)) + g_base->szOsFile,
                            .mxPathname = g_base->mxPathname,
                            .pNext = nullptr,
                            .zName = "volle_platte",
                            .pAppData = nullptr,
                            .xOpen = x_open,
                            .xDelete = x_delete,
                            .xAccess = x_access,
                            .xFullPathname = x_full_pathname,
                            .xDlOpen = x_dl_open,
                            .xDlError = x_dl_error,
                            .xDlSym = x_dl_sym,
                            .xDlClose = x_dl_close,
                            .xRandomness = x_randomness,
                            .xSleep = x_sleep,
                            .xCurrentTime = x_current_time,
                            .xGetLastError = x_last_error,
                            .xCurrentTimeInt64 = x_current_time64,
                            .xSetSystemCall = nullptr,
                            .xGetSystemCall = nullptr,
                            .xNextSystemCall = nullptr};
        sqlite3_vfs_register(&g_vfs, 1);
    });
}

void FillingDisk::set_full(bool full) { g_full.store(full); }
bool FillingDisk::full() { return g_full.load(); }

// The connection is not owned and has to outlive this object, whose destructor still uses it.
// SQLite holds one trace callback and one progress handler per connection, so these replace
// earlier ones.
StatementFaults::StatementFaults(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementFaults::on_trace, this);
    // An interval of 1 asks at the finest step; with a larger one a short statement could finish
    // before the handler is called.
    sqlite3_progress_handler(db_, 1, &StatementFaults::on_progress, this);
}

StatementFaults::~StatementFaults() {
    // The flag would outlast this object and hit other connections, so it is cleared here; the
    // callbacks go next, as they hold `this`.
    disarm();
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

void StatementFaults::arm(Kind kind, int nth) {
    disarm();
    kind_ = kind;
    nth_ = nth;
    counted_ = 0;
}

void StatementFaults::disarm() {
    nth_ = 0;
    FillingDisk::set_full(false);
}

int StatementFaults::on_trace(unsigned type, void* self, void*, void* sql) {
    auto* me = static_cast<StatementFaults*>(self);
    // A trigger's statements run as part of the statement that fired them.
    const char* text = static_cast<const char*>(sql);
    if (type != SQLITE_TRACE_STMT || (text != nullptr && std::strncmp(text, "--", 2) == 0)) return 0;
    ++me->counted_;
    // Runs as the statement begins, before its writes. With `nth_` 3 the first two statements
    // leave the disk alone and the third sets the flag, which stays until `disarm`.
    if (me->nth_ > 0 && me->counted_ == me->nth_ && me->kind_ == Kind::DiskFullFrom) FillingDisk::set_full(true);
    return 0;
}

int StatementFaults::on_progress(void* self) {
    const auto* me = static_cast<StatementFaults*>(self);
    // Nonzero interrupts. With `nth_` 2 this gives 0 while `counted_` is 1, 1 during the second
    // statement, and 0 again once a third raises the count.
    return me->nth_ > 0 && me->counted_ == me->nth_ && me->kind_ == Kind::Interrupted ? 1 : 0;
}

}  // namespace veltrano::testing
