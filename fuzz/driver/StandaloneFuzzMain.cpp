// Runs a libFuzzer-style target without libFuzzer: every file given on the command line (or
// every file in a given folder), a fixed number of mutations of each, and random buffers.
// Deterministic (fixed seed), so a failure reproduces; the sanitizers report the faults.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void RunOne(const Bytes& input) {
    // Copy into an exactly sized heap block so AddressSanitizer sees reads past the end.
    auto* block = new uint8_t[input.empty() ? 1 : input.size()];
    std::copy(input.begin(), input.end(), block);
    LLVMFuzzerTestOneInput(block, input.size());
    delete[] block;
}

Bytes Mutate(const Bytes& seed, std::mt19937& rng) {
    Bytes out = seed;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i) {
        switch (rng() % 5) {
            case 0:  // flip a bit
                if (!out.empty()) out[rng() % out.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:  // truncate
                if (!out.empty()) out.resize(rng() % out.size());
                break;
            case 2:  // insert a random byte
                out.insert(out.begin() + (out.empty() ? 0 : rng() % (out.size() + 1)),
                           static_cast<uint8_t>(rng()));
                break;
            case 3:  // duplicate a slice
                if (!out.empty()) {
                    size_t from = rng() % out.size();
                    size_t len = std::min<size_t>(out.size() - from, 1 + rng() % 64);
                    Bytes slice(out.begin() + from, out.begin() + from + len);
                    out.insert(out.begin() + rng() % (out.size() + 1), slice.begin(), slice.end());
                }
                break;
            default:  // overwrite with an interesting byte
                if (!out.empty()) {
                    static const uint8_t kInteresting[] = {0, 0xff, 0x7f, 0x80, '<', '>', '"',
                                                           '=', '&', '[', ']', '\n', '/', '.'};
                    out[rng() % out.size()] = kInteresting[rng() % sizeof(kInteresting)];
                }
                break;
        }
    }
    return out;
}

void CollectSeeds(const std::filesystem::path& p, std::vector<Bytes>& seeds) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(p, ec)) {
            if (entry.is_regular_file()) CollectSeeds(entry.path(), seeds);
        }
        return;
    }
    std::ifstream in(p, std::ios::binary);
    if (in) seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) CollectSeeds(argv[i], seeds);
    seeds.emplace_back();  // the empty input

    std::mt19937 rng(20261218);
    size_t runs = 0;
    for (const Bytes& seed : seeds) {
        RunOne(seed);
        ++runs;
        for (int m = 0; m < 300; ++m, ++runs) RunOne(Mutate(seed, rng));
    }
    for (int r = 0; r < 3000; ++r, ++runs) {
        Bytes random(rng() % 2048);
        for (auto& b : random) b = static_cast<uint8_t>(rng());
        RunOne(random);
    }
    std::printf("%zu inputs from %zu seeds ran clean\n", runs, seeds.size() - 1);
    return 0;
}
