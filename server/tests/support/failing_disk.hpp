#pragma once
// Failures at a chosen statement, for tests of what a save leaves behind
// when one of its statements fails.
//
// `FillingDisk`: a file system under every connection this process opens
// after `install()` (SQLite's own, made the default), that can be made full
// at any moment: a write that would grow a file then fails with SQLITE_FULL,
// as the system's answers a write that meets a full disk, while writes
// within a file's present size go on.
//
// `StatementFaults`: counts the statements one connection begins
// (sqlite3_trace_v2's SQLITE_TRACE_STMT, statements of triggers not counted)
// and, at the one it is armed for, either makes the disk full from that
// statement on, or interrupts that statement alone (SQLITE_INTERRUPT through
// the progress handler), which fails a read as well as a write.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>

namespace veltrano::testing {

class FillingDisk {
public:
    // Makes the filling disk SQLite's default for connections opened from
    // now on; once per process, further calls do nothing.
    static void install();
    static void set_full(bool full);
    static bool full();
};

class StatementFaults {
public:
    enum class Kind {
        DiskFullFrom,  // the disk is full from the armed statement on
        Interrupted,   // the armed statement fails by itself
    };

    explicit StatementFaults(sqlite3* db);
    ~StatementFaults();
    StatementFaults(const StatementFaults&) = delete;
    StatementFaults& operator=(const StatementFaults&) = delete;

    // Counts from zero again and fails the `nth` statement from now (1 is
    // the next), as `kind` says; 0 fails none.
    void arm(Kind kind, int nth);
    // Ends the fault: the disk has room again, no statement is interrupted.
    void disarm();
    // Statements begun since the last `arm`.
    int counted() const { return counted_; }

private:
    static int on_trace(unsigned type, void* self, void* stmt, void* sql);
    static int on_progress(void* self);
    sqlite3* db_;
    Kind kind_ = Kind::Interrupted;
    int nth_ = 0;
    int counted_ = 0;
};

}  // namespace veltrano::testing
