// hashFile throughput on a 256 MiB file against the system's sha1sum on the same file, in the
// same run. Both read the file from the page cache once the first pass has warmed it; the ratio
// is printed after the table (above 1 means hashFile is faster).
#include "engine/src/store/Sha1.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// 256 << 20 is 268,435,456 bytes, which still fits the int that hashFile's result is held in
// below.
constexpr int64_t kFileSize = int64_t{256} << 20;
std::string g_path;
// Set by main from hashFile's own digest before the benchmarks run, so a disagreement between the
// two hashers ends BM_sha1sum with an error.
std::string g_expectedHex;

// The fixed seed gives the same bytes on each run. 256 blocks of 1 MiB are written, each refilled
// with new random words.
void CreateFile(const std::string& path) {
    std::mt19937_64 rng(42);
    std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
    std::ofstream out(path, std::ios::binary);
    for (int64_t written = 0; written < kFileSize; written += (1 << 20)) {
        for (auto& word : block)
            word = rng();
        out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
}

void BM_hashFile(benchmark::State& state) {
    for (auto _ : state) {
        nexlo::Sha1Digest digest{};
        int length = nexlo::hashFile(g_path, digest);
        // A failed or short read is reported as an error, so that it cannot pass for a very fast
        // hash.
        if (length != kFileSize)
            state.SkipWithError("hashFile failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
// Wall-clock time is needed for the comparison: sha1sum works in a child process, whose CPU time
// is not this process's own.
BENCHMARK(BM_hashFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_sha1sum(benchmark::State& state) {
    const std::string command = "sha1sum '" + g_path + "'";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        // One byte more than the 40 hex digits read, zeroed, so that the text stays terminated.
        char hex[41] = {};
        bool ok = pipe != nullptr && std::fread(hex, 1, 40, pipe) == 40;
        if (pipe != nullptr)
            ok = ::pclose(pipe) == 0 && ok;
        // sha1sum prints lower-case digits, so they are raised to upper case before the
        // comparison.
        std::string upper(hex);
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!ok || upper != g_expectedHex)
            state.SkipWithError("sha1sum failed or disagrees");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as the mean. They are left
            // out, or they would count as extra samples in median().
            if (run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Median over the repetitions (--benchmark_repetitions), milliseconds.
    double median(const std::string& name) {
        std::vector<double>& t = times[name];
        // A benchmark left out by a filter has no samples. The 0 makes main skip the ratio line.
        if (t.empty())
            return 0;
        std::sort(t.begin(), t.end());
        // With an even count this is the upper of the two middle values: of 4 samples, the third.
        return t[t.size() / 2];
    }
    std::map<std::string, std::vector<double>> times;
};

}  // namespace

int main(int argc, char** argv) {
    std::string dir = (std::filesystem::temp_directory_path() / "nexlo-hashfile-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr)
        return 1;
    g_path = dir + "/file";
    CreateFile(g_path);
    // Also brings the file into the page cache before either side is timed.
    nexlo::Sha1Digest digest{};
    if (nexlo::hashFile(g_path, digest) != kFileSize)
        return 1;
    g_expectedHex = nexlo::DigestToHex(digest);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double ours = reporter.median("BM_hashFile");
    double theirs = reporter.median("BM_sha1sum");
    if (ours > 0 && theirs > 0) {
        std::printf(
            "256 MiB: hashFile %.1f ms, sha1sum %.1f ms, sha1sum/hashFile time ratio %.2f\n", ours,
            theirs, theirs / ours);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
