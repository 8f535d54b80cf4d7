// Throughput of our JSON reader on request bodies of 1 MiB and 20 MiB (the
// body limit), beside nlohmann-json parsing the same bytes in the same run.
// Two shapes: an upload (one long hex text among a few short fields) and a
// structured body (a long list of small objects under a key the record does
// not declare, which a body decode skips and a tree read keeps).
// Prints bytes per second for each; after the runs it prints the ratios and
// exits with 1 when ours is slower than nlohmann-json on any pair.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace {

using namespace veltrano::json;

// Declares all four keys that upload_body writes. The text there gives notiz as null, which is why
// its member is an optional.
struct UploadBody {
    std::string file_name;
    std::string mime_type;
    std::string file_hex;
    std::optional<std::string> notiz;
    static constexpr std::string_view json_name = "UploadBody";
    static constexpr auto json_fields() {
        return std::tuple{required("file_name", &UploadBody::file_name), required("mime_type", &UploadBody::mime_type),
                          required("file_hex", &UploadBody::file_hex), optional("notiz", &UploadBody::notiz)};
    }
};

// Leaves out the positionen key that structured_body fills with nearly all of its bytes, so
// BM_OursBody<OrderBody> mostly measures how fast undeclared content is passed over.
struct OrderBody {
    std::string partner_id;
    std::optional<std::string> notiz;
    static constexpr std::string_view json_name = "OrderBody";
    static constexpr auto json_fields() {
        return std::tuple{required("partner_id", &OrderBody::partner_id), optional("notiz", &OrderBody::notiz)};
    }
};

constexpr std::size_t kMiB = 1024 * 1024;

// Gives exactly `size` bytes, or one fewer when the room for hex digits is odd. `size` must be at
// least the length of head and tail together, since the subtraction is unsigned.
std::string upload_body(std::size_t size) {
    std::string head = R"({"file_name":"Befund Dr. Müller.pdf","mime_type":"application/pdf","notiz":null,"file_hex":")";
    const std::string tail = "\"}";
    std::string body = head;
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t n = size - head.size() - tail.size();
    // Two hex digits make one byte, so an odd count would not be a whole file.
    n -= n % 2;
    // Deterministic digits without a short run of equal ones: i = 0 to 4 gives indexes 0, 7, 14,
    // 6, 13, so the text starts "07e6d".
    for (std::size_t i = 0; i < n; ++i) body.push_back(hex[(i * 7 + i / 3) & 0xF]);
    body += tail;
    return body;
}

// Appends whole items while the closing tail still fits, so the result never exceeds `size` once
// one item fits and falls short by less than one item.
std::string structured_body(std::size_t size) {
    std::string body = R"({"partner_id":"5b0c1f7e-3c1a-4c55-9d0e-1f2a3b4c5d6e","notiz":"Sammelbestellung","positionen":[)";
    const std::string tail = "]}";
    for (int i = 0;; ++i) {
        // Inside the raw literals the \n stays a backslash and an n, a JSON escape that the
        // parsers must decode, next to UTF-8 letters. The number i varies the last digit of pzn: i
        // = 12 gives 01234562.
        std::string item = std::string(i ? "," : "") + R"({"name":"Ibuprofen 400 mg","menge":"2 Packungen",)"
                           R"("pzn":"0123456)" + std::to_string(i % 10) + R"(","hinweis":"nach dem Essen – täglich\n",)"
                           R"("anzahl":)" + std::to_string(i) + R"(,"preis":12.5,"aktiv":true,"ersatz":null})";
        if (body.size() + item.size() + tail.size() > size) break;
        body += item;
    }
    body += tail;
    return body;
}

// Shape 0 is the upload, any other the structured body. Each text is built once and shared by all
// parsers; the reference stays valid because std::map never moves its elements.
const std::string& body_of(int shape, std::size_t mib) {
    static std::map<std::pair<int, std::size_t>, std::string> cache;
    auto& b = cache[{shape, mib}];
    if (b.empty()) b = shape == 0 ? upload_body(mib * kMiB) : structured_body(mib * kMiB);
    return b;
}

void record_rate(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    // The flag multiplies by the iterations and divides by the time, so the value passed is that
    // of one iteration. In units of 10^6 bytes, 1 MiB parsed in 2 ms shows as about 524.
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// `Body` must fit `shape`, or decoding fails on missing required fields. The result is destroyed
// inside the loop, so freeing it is part of the measured time, as in the other two benchmarks.
template <class Body>
void BM_OursBody(benchmark::State& state, int shape) {
    const std::string& body = body_of(shape, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto r = decode_body<Body>(body);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    record_rate(state, body.size());
}

void BM_OursTree(benchmark::State& state, int shape) {
    const std::string& body = body_of(shape, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Reader reader(body);
        Value v;
        // nlohmann's parse also rejects text after the value, so the end check keeps the two tree
        // reads comparable.
        if (!reader.read_value(v) || !reader.expect_end()) state.SkipWithError(reader.error().c_str());
        benchmark::DoNotOptimize(v);
    }
    record_rate(state, body.size());
}

void BM_Nlohmann(benchmark::State& state, int shape) {
    const std::string& body = body_of(shape, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // No callback and no exceptions: a syntax error comes back as a discarded value.
        auto j = nlohmann::json::parse(body, nullptr, false);
        if (j.is_discarded()) state.SkipWithError("nlohmann");
        benchmark::DoNotOptimize(j);
    }
    record_rate(state, body.size());
}

// The library appends the argument to the name, as in "upload/ours_body/20"; main builds the same
// names for its lookups, so change both together.
void register_all() {
    for (const std::size_t mib : {std::size_t{1}, std::size_t{20}}) {
        const auto arg = static_cast<std::int64_t>(mib);
        benchmark::RegisterBenchmark("upload/ours_body", BM_OursBody<UploadBody>, 0)->Arg(arg)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("upload/ours_tree", BM_OursTree, 0)->Arg(arg)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("upload/nlohmann", BM_Nlohmann, 0)->Arg(arg)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("structured/ours_body", BM_OursBody<OrderBody>, 1)->Arg(arg)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("structured/ours_tree", BM_OursTree, 1)->Arg(arg)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("structured/nlohmann", BM_Nlohmann, 1)->Arg(arg)->Unit(benchmark::kMillisecond);
    }
}

// Collects the real time per iteration of every run for the comparison.
class Collector : public benchmark::ConsoleReporter {
public:
    // Failed runs are left out, so main skips their pairs. A repeated run of the same name
    // overwrites the earlier time.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    register_all();
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool slower = false;
    std::printf("\nours against nlohmann-json (time of nlohmann / time of ours; above 1 means ours is faster):\n");
    for (const char* shape : {"upload", "structured"}) {
        for (const char* size : {"1", "20"}) {
            const std::string base = std::string(shape) + "/nlohmann/" + size;
            // A benchmark filter or a failed run can leave a name out; such a pair doesn't affect
            // the exit code.
            if (!reporter.times.count(base)) continue;
            for (const char* ours : {"ours_body", "ours_tree"}) {
                const std::string name = std::string(shape) + "/" + ours + "/" + size;
                if (!reporter.times.count(name)) continue;
                const double ratio = reporter.times[base] / reporter.times[name];
                std::printf("  %-24s %3s MiB: %6.2fx\n", (std::string(shape) + "/" + ours).c_str(), size, ratio);
                // Tests the unrounded ratio: 0.998 prints as 1.00x and still makes the program
                // exit with 1.
                if (ratio < 1.0) slower = true;
            }
        }
    }
    return slower ? 1 : 0;
}
