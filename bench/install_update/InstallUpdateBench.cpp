// The root helper's peak memory for a release as large as its size limit allows: a real package
// (dpkg-deb, uncompressed, random content) signed as a release and filling the limit, taken
// through the whole job (read, verification in place, private copy, the package tools' reading
// of its control fields and the decision); only installing is the bench's own (it reports the
// release installed). The job runs in a child whose peak resident size the kernel reports.
//   bench_install_update [MiB]     the size limit (default: the helper's, 256 MiB)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/signing/SignedFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "updater/helper/InstallUpdate.h"

using namespace install_update;

namespace {

// A package whose signed file is just under `limit` bytes.
bool MakeRelease(const zelvo::test::TempDir& dir, std::int64_t limit, const signing::Key& key,
                 const std::string& arch, std::string& release) {
    const std::string tree = dir.Path("tree");
    zelvo::test::WriteText(tree + "/DEBIAN/control",
                           "Package: zelvo\nVersion: 9.0.0.0\nArchitecture: " + arch +
                               "\nMaintainer: Bench <bench@example.org>\nDescription: bench\n");
    // The package's own overhead (ar and tar headers, control) stays well under 64 KiB.
    const std::int64_t content = limit - (64 << 10);
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    {
        std::filesystem::create_directories(tree + "/opt/zelvo");
        std::ofstream out(tree + "/opt/zelvo/payload.bin", std::ios::binary);
        for (std::int64_t written = 0; written < content; written += 1 << 20) {
            for (auto& word : block)
                word = rng();
            const std::int64_t n = std::min<std::int64_t>(1 << 20, content - written);
            out.write(reinterpret_cast<const char*>(block.data()), n);
        }
    }
    const std::string deb = dir.Path("release.deb");
    if (RunProgram("/usr/bin/dpkg-deb", {"--root-owner-group", "-Znone", "--build", tree, deb},
                   nullptr) != 0)
        return false;
    std::vector<std::uint8_t> bytes = zelvo::test::ReadBytes(deb);
    std::vector<std::uint8_t> signedFile;
    if (signing::SignPayload(bytes, {signing::SignedKind::kRelease, "9.0.0.0"}, key, signedFile) !=
        signing::kSignOk)
        return false;
    release = dir.Path("release.signed");
    zelvo::test::WriteBytes(release, signedFile);
    std::printf("release: %zu bytes (limit %lld)\n", signedFile.size(),
                static_cast<long long>(limit));
    return static_cast<std::int64_t>(signedFile.size()) <= limit;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t limit =
        argc > 1 ? std::int64_t{std::atoi(argv[1])} << 20 : kDefaultMaxReleaseSize;
    zelvo::test::TempDir dir{"bench-install-update"};
    signing::Key key;
    if (signing::GenerateKeyPair(dir.Path("key.pem"), dir.Path("key.pub")) != signing::kSignOk ||
        signing::LoadPrivateKeyFile(dir.Path("key.pem"), key) != signing::kSignOk)
        return 1;
    std::string arch;
    if (RunProgram("/usr/bin/dpkg", {"--print-architecture"}, &arch) != 0)
        return 1;
    arch = arch.substr(0, arch.find('\n'));
    std::string release;
    if (!MakeRelease(dir, limit, key, arch, release)) {
        std::fprintf(stderr, "the release could not be made\n");
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        HelperSetup setup;
        setup.workFolder = dir.Path("work");
        setup.publicKey = dir.Path("key.pub");
        setup.packageName = "zelvo";
        setup.dpkg = "/usr/bin/dpkg";
        setup.dpkgDeb = "/usr/bin/dpkg-deb";
        setup.dpkgQuery = "/bench/dpkg-query";
        setup.aptGet = "/bench/apt-get";
        // Read as a user who may read the bench's files; root drops to one, as pkexec's caller.
        setup.caller = Caller{geteuid(), getegid(), {getegid()}};
        if (geteuid() == 0) {
            chmod(dir.Path().c_str(), 0755);
            setup.caller = Caller{2000, 2000, {2000}};
        }
        setup.maxReleaseSize = limit;
        std::string installed = "1.0.0.0";
        setup.run = [&](const std::string& program, const std::vector<std::string>& args,
                        std::string* output) {
            if (program == setup.dpkgQuery) {
                *output = "Status: installed\nVersion: " + installed + "\n";
                return 0;
            }
            if (program == setup.aptGet) {
                installed = "9.0.0.0";
                return 0;
            }
            return RunProgram(program, args, output);
        };
        _exit(InstallRelease(setup, release));
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != kInstallOk) {
        std::fprintf(stderr, "the helper's job did not succeed (%d)\n", WEXITSTATUS(status));
        return 1;
    }
    std::printf("helper peak memory: %.1f MiB for a release of %.1f MiB (limit %lld MiB)\n",
                usage.ru_maxrss / 1024.0,
                static_cast<double>(std::filesystem::file_size(release)) / (1 << 20),
                static_cast<long long>(limit >> 20));
    return 0;
}
