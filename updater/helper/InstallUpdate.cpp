/*
 * Carries one signed release from a path named by the caller to an installed package, and stops at
 * the first check that fails. InstallRelease drives it: the bytes are read through OpenAsCaller,
 * copied into a WorkFolder and verified, and only the payload of the verified bytes becomes the
 * .deb that the tools see. ParseControlFields turns tool output into the facts that DecideRelease
 * judges before apt-get is run. The order matters, since each step relies on what the one before
 * it established.
 */
#include "updater/helper/InstallUpdate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/signing/SignedFile.h"

namespace install_update {
namespace {

constexpr size_t kMaxPathLength = 4095;
// Shared bound: RunProgram stops storing output once it is past this size, and ParseControlFields
// refuses any text longer than it, so cut-off output is never taken for a complete set of fields.
constexpr size_t kMaxToolOutput = 64 * 1024;

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Removes the private folder and what the helper put into it, whatever the result.
class WorkFolder {
public:
    // Files go first because rmdir removes only an empty folder. The base folder stays for the
    // next run. An added name that was never written just makes unlink fail, which is ignored.
    ~WorkFolder() {
        for (const std::string& file : m_files)
            unlink(file.c_str());
        if (!m_path.empty())
            rmdir(m_path.c_str());
    }
    // A fresh folder below `base`, which must be root's and closed to everyone else.
    bool Make(const std::string& base) {
        if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        struct stat st {};
        // lstat does not follow a link, so a symbolic link at `base` fails S_ISDIR. The mask 077
        // covers the group and other bits: mode 0755 leaves 055 and is refused, 0700 leaves 0.
        if (lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
            (st.st_mode & 077) != 0)
            return false;
        std::string folder = base + "/XXXXXX";
        if (mkdtemp(folder.data()) == nullptr)
            return false;
        m_path = folder;
        return true;
    }
    // Only records the name and returns the full path. Call it after Make and before writing the
    // file, so that a partly written file is removed too.
    std::string Add(const char* name) {
        m_files.push_back(m_path + "/" + name);
        return m_files.back();
    }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

// Opens the release with the caller's access rights, so the helper reads nothing the caller
// could not; never follows a final symbolic link and never blocks on a FIFO.
int OpenAsCaller(const std::string& path, uid_t uid, gid_t gid) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (uid == 0)
        return open(path.c_str(), flags);
    // The group must change first: once the effective user is no longer root, setegid to the
    // caller's group could be refused. Only the effective ids change, so the process can still
    // return to root.
    if (setegid(gid) != 0)
        return -1;
    if (seteuid(uid) != 0) {
        setegid(0);
        return -1;
    }
    const int fd = open(path.c_str(), flags);
    const int saved = errno;
    // The user comes back first, so that the group is restored with root's rights.
    if (seteuid(0) != 0 || setegid(0) != 0)
        std::abort();  // never go on with the caller's rights half restored
    errno = saved;
    return fd;
}

int Fail(int result) {
    std::fprintf(stderr, "install-update: %s\n", InstallResultText(result));
    return result;
}

}  // namespace

std::string ParseArguments(int argc, const char* const* argv) {
    if (argc != 2 || argv == nullptr || argv[1] == nullptr)
        return {};
    const std::string_view path(argv[1]);
    if (path.empty() || path.front() != '/' || path.size() > kMaxPathLength)
        return {};
    for (const char c : path) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, count as
        // below 0x20, and make UTF-8 file names fail.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return {};
    }
    return std::string(path);
}

std::string ControlFields::Get(std::string_view name) const {
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

// Works on views into the caller's text during the call; the kept fields are copies. In "Version:
// 1.0" the colon is at 7, so the value starts at 9.
std::optional<ControlFields> ParseControlFields(std::string_view text,
                                                const std::vector<std::string_view>& names) {
    if (text.size() > kMaxToolOutput)
        return std::nullopt;
    ControlFields result;
    std::vector<std::string_view> seen;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty())
            continue;
        // A continuation line (a multi-line field) is not something the helper asks for.
        if (line.front() == ' ' || line.front() == '\t')
            return std::nullopt;
        const size_t colon = line.find(": ");
        if (colon == std::string_view::npos || colon == 0)
            return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        // Repeats are looked for among all names, wanted or not, so a second value can never
        // compete with the first for what Get returns.
        for (const std::string_view other : seen) {
            if (other == name)
                return std::nullopt;
        }
        seen.push_back(name);
        for (const std::string_view wanted : names) {
            if (wanted == name)
                result.fields.emplace_back(name, line.substr(colon + 2));
        }
    }
    return result;
}

// Also keeps the version fit to be a command argument: it starts with a digit, so dpkg cannot take
// it for an option, and it holds no spaces.
bool IsDebianVersion(std::string_view version) {
    if (version.empty() || version.size() > 100)
        return false;
    // With "2:1.0-1" the colon is at 1, the epoch "2" is all digits, and "1.0-1" is left for the
    // checks below. A second colon fails there, as ':' is not in the allowed set.
    if (const size_t colon = version.find(':'); colon != std::string_view::npos) {
        if (colon == 0)
            return false;
        for (size_t i = 0; i < colon; ++i) {
            if (version[i] < '0' || version[i] > '9')
                return false;
        }
        version.remove_prefix(colon + 1);
    }
    if (version.empty() || version.front() < '0' || version.front() > '9' || version.back() == '-')
        return false;
    for (const char c : version) {
        if (!IsAlnum(c) && c != '.' && c != '+' && c != '~' && c != '-')
            return false;
    }
    return true;
}

bool IsDebianName(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name) {
        const bool lower = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!lower && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// The order of the checks sets the result: a wrong package or architecture wins over a version
// that is not newer. isNewer is called last, and only with two versions that passed
// IsDebianVersion.
int DecideRelease(const ReleaseFacts& facts,
                  const std::function<bool(const std::string&, const std::string&)>& isNewer) {
    if (facts.package != "zelvo" || !IsDebianName(facts.architecture) ||
        facts.architecture != facts.nativeArchitecture)
        return kInstallWrongPackage;
    if (facts.installedStatus != "installed" || !IsDebianVersion(facts.installedVersion) ||
        !IsDebianVersion(facts.version))
        return kInstallNotNewer;
    return isNewer(facts.version, facts.installedVersion) ? kInstallOk : kInstallNotNewer;
}

// Output is read to its end before waitpid; waiting first could hang with a tool stuck on a full
// pipe. A tool ended by a signal gives -1, which callers that compare with 0 treat as failure.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               std::string* output) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Nothing of the caller's environment reaches the package tools.
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char frontend[] = "DEBIAN_FRONTEND=noninteractive";
    char locale[] = "LC_ALL=C";
    char* envp[] = {path, frontend, locale, nullptr};

    int pipeFds[2] = {-1, -1};
    if (output != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output != nullptr)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        // While this process holds the write end, read would never report the end of the output.
        close(pipeFds[1]);
        if (spawned == 0) {
            output->clear();
            char buffer[4096];
            for (;;) {
                const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                // Read on past the bound so the tool never blocks on a full pipe.
                if (output->size() < kMaxToolOutput + 1)
                    output->append(buffer, static_cast<size_t>(n));
            }
        }
        close(pipeFds[0]);
    }
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int InstallRelease(const HelperSetup& setup, const std::string& release) {
    std::vector<std::uint8_t> bytes;
    {
        const int fd = OpenAsCaller(release, setup.callerUid, setup.callerGid);
        if (fd < 0)
            return Fail(kInstallUnreadable);
        const int rc = signing::ReadWholeFd(fd, bytes);
        close(fd);
        if (rc != signing::kSignOk)
            return Fail(kInstallUnreadable);
    }
    // From here on only root's private copy is used: the caller's file may change at any time.
    WorkFolder work;
    if (!work.Make(setup.workFolder))
        return Fail(kInstallInternal);
    const std::string copy = work.Add("release.signed");
    if (signing::WriteWholeFile(copy, bytes, 0600) != signing::kSignOk)
        return Fail(kInstallInternal);
    std::vector<std::uint8_t> verified;
    signing::SignedParts parts;
    // Parsing works on the bytes that verification handed back, not on a second read of the file,
    // so what is parsed is what was verified.
    if (signing::VerifySignedFile(copy, setup.publicKey, &verified) != signing::kSignOk ||
        signing::ParseSignedFile(verified, parts) != signing::kSignOk)
        return Fail(kInstallNotSigned);
    // apt-get takes a local package only by a name ending in ".deb".
    const std::string deb = work.Add("release.deb");
    // Mode 0600 in a 0700 folder shuts out other users, which is why apt-get is told below to use
    // root as its sandbox user: its usual unprivileged user could not read the file.
    if (signing::WriteWholeFile(deb, parts.payload, 0600) != signing::kSignOk)
        return Fail(kInstallInternal);

    std::string text;
    if (setup.run(setup.dpkgDeb, {"--field", deb, "Package", "Version", "Architecture"}, &text) !=
        0)
        return Fail(kInstallWrongPackage);
    const auto control = ParseControlFields(text, {"Package", "Version", "Architecture"});
    if (!control)
        return Fail(kInstallWrongPackage);
    ReleaseFacts facts;
    facts.package = control->Get("Package");
    facts.version = control->Get("Version");
    facts.architecture = control->Get("Architecture");
    if (setup.run(setup.dpkg, {"--print-architecture"}, &text) != 0)
        return Fail(kInstallInternal);
    facts.nativeArchitecture = text.substr(0, text.find('\n'));
    // A package that is not installed makes dpkg-query fail; the decision then refuses.
    if (setup.run(setup.dpkgQuery,
                  {"--show", "--showformat=Status: ${db:Status-Status}\\nVersion: ${Version}\\n",
                   setup.packageName},
                  &text) == 0) {
        // If the query or its parsing fails, both installed fields stay empty and DecideRelease
        // answers kInstallNotNewer.
        if (const auto installed = ParseControlFields(text, {"Status", "Version"})) {
            facts.installedStatus = installed->Get("Status");
            facts.installedVersion = installed->Get("Version");
        }
    }
    const int decision =
        DecideRelease(facts, [&](const std::string& newer, const std::string& older) {
            // dpkg exits with 0 when the relation holds; any other status, and -1 for a tool that
            // did not run, count as not newer.
            return setup.run(setup.dpkg, {"--compare-versions", newer, "gt", older}, nullptr) == 0;
        });
    if (decision != kInstallOk)
        return Fail(decision);

    // apt-get resolves what a new version depends on; the operator's edited configuration
    // files are kept.
    if (setup.run(setup.aptGet,
                  {"install", "--yes", "--quiet", "-o", "APT::Sandbox::User=root", "-o",
                   "DPkg::Lock::Timeout=120", "-o", "Dpkg::Options::=--force-confdef", "-o",
                   "Dpkg::Options::=--force-confold", deb},
                  nullptr) != 0)
        return Fail(kInstallFailed);
    std::fprintf(stderr, "install-update: installed %s %s\n", facts.package.c_str(),
                 facts.version.c_str());
    return kInstallOk;
}

// The default also answers for kInstallInternal and for the two pkexec codes, which InstallRelease
// does not return.
const char* InstallResultText(int result) {
    switch (result) {
        case kInstallOk:
            return "the release is installed";
        case kInstallUsage:
            return "usage: install-update /absolute/path/of/the/signed/release (as root)";
        case kInstallUnreadable:
            return "the release cannot be read (missing, not a plain file, or too large)";
        case kInstallNotSigned:
            return "the release does not carry a valid signature under the installed key";
        case kInstallWrongPackage:
            return "the release is not the zelvo package for this machine's architecture";
        case kInstallNotNewer:
            return "the release is not newer than the installed zelvo package";
        case kInstallFailed:
            return "the package tools did not install the release";
        default:
            return "the helper's private folder or a package tool could not be used";
    }
}

}  // namespace install_update
