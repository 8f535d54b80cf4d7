// The cost of one backup of a data.db of about 100 MB beside a plain `cp` of
// the same file (and a `cp` followed by `sync` of the copy, since a backup
// pushes its snapshot to the disk before it names it). A backup hashes the
// file, exports it through SQLCipher (decrypting and encrypting every page),
// copies the key store and verifies the result. Prints the three times and
// the ratios.
#include <benchmark/benchmark.h>

#include "ratio_reporter.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/util/random.hpp"
#include "core/util/uuid.hpp"
#include "keystore/backup.hpp"
#include "keystore/datadb.hpp"
#include "keystore/keystore.hpp"

namespace {

namespace fs = std::filesystem;
using namespace veltrano;

constexpr int kMegabytes = 100;

struct Fixture {
    fs::path root = fs::temp_directory_path() / ("veltrano-bench-backup-" + new_uuid_v4());
    fs::path data_dir = root / "orgdata";
    fs::path backups = root / "backups";
    DataKey key = DataKey::random();
    bool ok = false;

    Fixture() {
        fs::create_directories(data_dir);
        auto ks = keystore::open_keystore(data_dir / "keystore.db");
        auto conn = keystore::open_data_db(data_dir / "data.db", key);
        if (!ks || !conn) return;
        if (!conn->execute_script("CREATE TABLE dokumente (id INTEGER PRIMARY KEY, inhalt BLOB NOT NULL)")) return;
        for (int i = 0; i < kMegabytes; ++i) {
            if (!conn->execute("INSERT INTO dokumente (inhalt) VALUES (?1)", {db::Param::Blob(random_bytes(1 << 20))}))
                return;
        }
        ok = true;
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void run_shell(benchmark::State& state, const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError(cmd.c_str());
}

void BM_PlainCp(benchmark::State& state) {
    auto& f = fixture();
    const fs::path target = f.root / "kopie.db";
    for (auto _ : state) {
        run_shell(state, "cp " + (f.data_dir / "data.db").string() + " " + target.string());
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
}

void BM_PlainCpSync(benchmark::State& state) {
    auto& f = fixture();
    const fs::path target = f.root / "kopie.db";
    for (auto _ : state) {
        run_shell(state, "cp " + (f.data_dir / "data.db").string() + " " + target.string() + " && sync " +
                             target.string());
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
}

void BM_Backup(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ok) {
        state.SkipWithError("fixture");
        return;
    }
    for (auto _ : state) {
        auto made = keystore::run_backup(f.data_dir, f.key, f.backups);
        state.PauseTiming();
        if (!made || !*made) state.SkipWithError(made ? "nothing made" : made.error().text().c_str());
        // Every round a full backup: forget the last fingerprint and the snapshot.
        std::error_code ec;
        fs::remove_all(f.backups, ec);
        state.ResumeTiming();
    }
}

// The two big parts of a backup on their own.
void BM_Fingerprint(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto digest = keystore::file_sha256_hex(f.data_dir / "data.db");
        if (!digest) state.SkipWithError("hash");
        benchmark::DoNotOptimize(digest);
    }
}

void BM_ExportOnly(benchmark::State& state) {
    auto& f = fixture();
    const fs::path target = f.root / "export.db";
    for (auto _ : state) {
        if (!keystore::export_data_db(f.data_dir / "data.db", f.key, target)) state.SkipWithError("export");
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ExportOnly)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlainCp)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlainCpSync)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(10);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("data.db: %.1f MB\n",
                static_cast<double>(fs::file_size(fixture().data_dir / "data.db")) / (1024.0 * 1024.0));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.times();
    const auto backup = t.find("BM_Backup");
    if (backup == t.end()) return 0;
    for (const char* name : {"BM_PlainCp", "BM_PlainCpSync"}) {
        const auto it = t.find(name);
        if (it == t.end()) continue;
        std::printf("backup %.1f ms against %s %.1f ms: ratio %.2f\n", backup->second, name, it->second,
                    backup->second / it->second);
    }
    return 0;
}
