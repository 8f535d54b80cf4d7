#pragma once
// A real small file system for tests of a full disk: a tmpfs of the given
// size in a mount namespace of its own, held by a helper process (user and
// mount namespaces, `unshare -Urm`), so that nothing of it is seen outside
// and it goes with the helper, also when the test dies. A server started
// with ServerProcess's `namespaces_of` = `holder()` keeps its data there and
// meets the full disk as the operating system reports it (ENOSPC); the test
// reaches the same files through /proc/<holder>/root (`here`).
//
// It needs a kernel that lets this process make the namespaces: root, or
// unprivileged user namespaces. Where it cannot, `why_not()` says why, and
// the test skips with that reason.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace veltrano::testing {

class SmallDisk {
public:
    explicit SmallDisk(std::uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ready() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    pid_t holder() const { return holder_; }
    // Where the file system is mounted, as a process inside sees it.
    const std::filesystem::path& mount_point() const { return dir_.path(); }
    // A path inside, as this process reaches it.
    std::filesystem::path here(const std::filesystem::path& inside) const;

    std::uint64_t free_bytes() const;
    // Fills the disk with a file of its own until no more than `left` bytes
    // are free (as close as the file system's pages allow); 0: full.
    void fill_to(std::uint64_t left);
    // Removes that file again.
    void empty();

private:
    TempDir dir_;
    pid_t holder_ = -1;
    std::string why_not_;
    int filler_count_ = 0;
};

}  // namespace veltrano::testing
