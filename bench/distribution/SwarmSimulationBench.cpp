// The distribution run in the engine's simulated network: one seeder and N clients started
// together on the paced in-memory network (every engine sends one 512-byte piece per simulated
// millisecond, its default pace of 512 KiB/s), the peer sessions of the engine itself, the
// server's offers and swarm answers given as the reference server gives them. Prints, for each N,
// the simulated time until every client installed the file, the copies the seeder sent, and the
// CPU seconds the simulation took; then the time of the largest N against that of the smallest.
//
// Usage: bench_swarm_simulation [MiB] [N ...]   (default: 8 MiB, N = 10 and 200)
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "engine/tests/peer/SwarmSimulation.h"

int main(int argc, char** argv) {
    using namespace nexlo::test;
    const int mib = argc > 1 ? std::atoi(argv[1]) : 8;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10, 200};
    std::printf(
        "simulated distribution of %d MiB from one seeder, every engine at 512 KiB/s "
        "(file / pace = %.1f s)\n",
        mib, mib * 2.0);
    double first = 0;
    double last = 0;
    for (int clients : sizes) {
        SwarmSetup setup;
        setup.fileSize = static_cast<std::size_t>(mib) << 20;
        setup.clients = clients;
        setup.limitMs = 3'600'000;
        const std::clock_t cpu0 = std::clock();
        SwarmSimulation swarm(setup);
        const SwarmResult result = swarm.run();
        const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
        int right = 0;
        for (int i = 0; i < clients; ++i)
            right += swarm.installedRight(static_cast<std::size_t>(i)) ? 1 : 0;
        const double seconds = result.milliseconds / 1000.0;
        std::printf(
            "  N = %3d: %s in %.1f simulated s, seeder sent %.2f copies, %d/%d verified, "
            "%.1f CPU s\n",
            clients, result.allInstalled ? "all installed" : "NOT all installed", seconds,
            result.seederCopies, right, clients, cpu);
        std::fflush(stdout);
        if (first == 0)
            first = seconds;
        last = seconds;
        if (!result.allInstalled || right != clients)
            return 1;
    }
    if (sizes.size() > 1)
        std::printf("  time of N = %d against N = %d: %.2f (goal: at most 1.5)\n", sizes.back(),
                    sizes.front(), last / first);
    return 0;
}
