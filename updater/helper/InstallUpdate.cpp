#include "updater/helper/InstallUpdate.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/signing/SignedFile.h"

namespace install_update {
namespace {

constexpr size_t kMaxPathLength = 4095;
constexpr size_t kMaxToolOutput = 64 * 1024;
constexpr size_t kFailureTail = 4096;
constexpr size_t kMaxSettingsText = 64 * 1024;
constexpr std::string_view kHelperSection = "[InstallUpdate]";
constexpr std::int64_t kMaxReleaseMiB = 4096;
constexpr uid_t kNobody = 65534;

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The helper's folder: root's, traversable by apt's sandbox user (which reads the package from
// a run's folder) but listable and writable by root alone.
constexpr mode_t kWorkFolderMode = 0711;
constexpr char kLockName[] = "lock";
constexpr char kRunPrefix[] = "run-";

// The helper's folder, made or checked: root's, no one else may read or write it.
bool UsableWorkFolder(const std::string& base) {
    if (mkdir(base.c_str(), kWorkFolderMode) != 0 && errno != EEXIST)
        return false;
    const int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // An older helper made it 0700; either way only root may list or change it.
    const bool ours = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                      (st.st_mode & 066) == 0 && fchmod(fd, kWorkFolderMode) == 0;
    close(fd);
    return ours;
}

// One run at a time: the lock is held from the first read to dpkg's answer, so the version
// decision and the install never interleave with another run's.
class RunLock {
public:
    ~RunLock() {
        if (m_fd >= 0)
            close(m_fd);
    }
    // kInstallOk, kInstallBusy or kInstallInternal.
    int Take(const std::string& base) {
        const std::string path = base + "/" + kLockName;
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return kInstallInternal;
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return kInstallOk;
        return errno == EWOULDBLOCK ? kInstallBusy : kInstallInternal;
    }

private:
    int m_fd = -1;
};

// What runs that were killed left behind: with the lock held, every run folder is stale.
void RemoveLeftovers(const std::string& base) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        // Older helpers named their folders without the prefix; nothing but the lock stays.
        if (name != kLockName) {
            std::error_code ignored;
            // remove_all never follows a link; only root can write here anyway.
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

// This run's private folder, removed with what the helper put into it, whatever the result.
class RunFolder {
public:
    ~RunFolder() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    bool Make(const std::string& base) {
        std::string folder = base + "/" + kRunPrefix + "XXXXXX";
        if (mkdtemp(folder.data()) == nullptr)
            return false;
        m_path = folder;
        return chmod(folder.c_str(), kWorkFolderMode) == 0;
    }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The release, read once from `fd` into memory. The size is checked before a byte is read, so a
// sparse or huge file costs nothing; one that grows while it is read is refused too.
int ReadRelease(int fd, std::int64_t maxSize, std::vector<std::uint8_t>& bytes) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return kInstallUnreadable;
    if (st.st_size > maxSize)
        return kInstallTooLarge;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    for (;;) {
        // One byte beyond the size shows a file that grew.
        std::uint8_t extra = 0;
        std::uint8_t* into = done < bytes.size() ? bytes.data() + done : &extra;
        const size_t want = done < bytes.size() ? bytes.size() - done : 1;
        const ssize_t got = pread(fd, into, want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return kInstallUnreadable;
        if (got == 0)
            break;
        if (done >= bytes.size())
            return kInstallTooLarge;
        done += static_cast<size_t>(got);
    }
    // A file that shrank while it was read is what remains of it.
    bytes.resize(done);
    return kInstallOk;
}

// One byte of data carrying room for one descriptor, as SCM_RIGHTS sends it.
struct DescriptorMessage {
    char data = 0;
    iovec iov{&data, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    DescriptorMessage() {
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

bool SendDescriptor(int socket, int fd) {
    DescriptorMessage m;
    cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    return sendmsg(socket, &m.message, MSG_NOSIGNAL) == 1;
}

int ReceiveDescriptor(int socket) {
    DescriptorMessage m;
    ssize_t got = 0;
    do {
        got = recvmsg(socket, &m.message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got != 1)
        return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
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
    if (path == kReleaseOnStandardInput)
        return std::string(path);
    if (path.empty() || path.front() != '/' || path.size() > kMaxPathLength)
        return {};
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return {};
    }
    return std::string(path);
}

std::optional<HelperSettings> ParseHelperSettings(std::string_view text) {
    if (text.size() > kMaxSettingsText)
        return std::nullopt;
    HelperSettings settings;
    auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
            v.remove_suffix(1);
        return v;
    };
    bool inSection = false;
    bool seen = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            inSection = line == kHelperSection;
            continue;
        }
        // The client's sections are the client's to read.
        if (!inSection)
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "MaxReleaseMiB" ||
            seen)
            return std::nullopt;
        const std::string_view value = trim(line.substr(equals + 1));
        if (value.empty() || value.size() > 4)
            return std::nullopt;
        std::int64_t mib = 0;
        for (const char c : value) {
            if (c < '0' || c > '9')
                return std::nullopt;
            mib = mib * 10 + (c - '0');
        }
        if (mib < 1 || mib > kMaxReleaseMiB)
            return std::nullopt;
        settings.maxReleaseSize = mib << 20;
        seen = true;
    }
    return settings;
}

Caller FindCaller(const char* pkexecUid) {
    Caller caller;
    if (pkexecUid == nullptr || *pkexecUid < '0' || *pkexecUid > '9')
        return caller;
    char* end = nullptr;
    errno = 0;
    const unsigned long uid = std::strtoul(pkexecUid, &end, 10);
    if (errno != 0 || *end != '\0' || uid == 0 || uid >= kNobody)
        return caller;
    caller.uid = static_cast<uid_t>(uid);
    // An unknown user keeps no group of root's: the group "nogroup" alone.
    const struct passwd* pw = getpwuid(caller.uid);
    if (pw == nullptr)
        return caller;
    caller.gid = pw->pw_gid;
    int count = 64;
    for (int attempt = 0; attempt < 4; ++attempt) {
        caller.groups.resize(static_cast<size_t>(count));
        int found = count;
        if (getgrouplist(pw->pw_name, pw->pw_gid, caller.groups.data(), &found) >= 0) {
            caller.groups.resize(static_cast<size_t>(found));
            return caller;
        }
        count = found > count ? found : count * 2;
    }
    caller.groups.assign(1, caller.gid);
    return caller;
}

int OpenAsCaller(const std::string& path, const Caller& caller) {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(pair[0]);
        close(pair[1]);
        return -1;
    }
    if (child == 0) {
        // All of the caller's identity, for good: groups first, while still root. (Unprivileged,
        // as in tests, the process can only be the caller itself.)
        close(pair[0]);
        if (geteuid() == 0
                ? setgroups(caller.groups.size(), caller.groups.data()) != 0 ||
                      setresgid(caller.gid, caller.gid, caller.gid) != 0 ||
                      setresuid(caller.uid, caller.uid, caller.uid) != 0 || geteuid() == 0
                : caller.uid != geteuid())
            _exit(1);
        const int fd =
            open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        _exit(fd >= 0 && SendDescriptor(pair[1], fd) ? 0 : 1);
    }
    close(pair[1]);
    int fd = ReceiveDescriptor(pair[0]);
    close(pair[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (fd >= 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        close(fd);
        fd = -1;
    }
    return fd;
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
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // The helper ignores the terminal's signals; the tools get the usual dispositions back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string text;
    if (spawned == 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Read on past the bound so the tool never blocks on a full pipe; without a caller
            // for the output only its end is kept, to show why a tool failed.
            text.append(buffer, static_cast<size_t>(n));
            if (output != nullptr && text.size() > kMaxToolOutput + 1)
                text.resize(kMaxToolOutput + 1);
            if (output == nullptr && text.size() > 2 * kFailureTail)
                text.erase(0, text.size() - kFailureTail);
        }
    }
    close(pipeFds[0]);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (output != nullptr) {
        *output = std::move(text);
    } else if (result != 0 && !text.empty()) {
        if (text.size() > kFailureTail)
            text.erase(0, text.size() - kFailureTail);
        std::fprintf(stderr, "install-update: %s said:\n%s\n", program.c_str(), text.c_str());
    }
    return result;
}

namespace {

// What dpkg says of the installed client package: "installed" and its version, else empty.
ReleaseFacts InstalledFacts(const HelperSetup& setup) {
    ReleaseFacts facts;
    std::string text;
    // A package that is not installed makes dpkg-query fail; the decision then refuses.
    if (setup.run(setup.dpkgQuery,
                  {"--show", "--showformat=Status: ${db:Status-Status}\\nVersion: ${Version}\\n",
                   setup.packageName},
                  &text) == 0) {
        if (const auto installed = ParseControlFields(text, {"Status", "Version"})) {
            facts.installedStatus = installed->Get("Status");
            facts.installedVersion = installed->Get("Version");
        }
    }
    return facts;
}

// The release's bytes, from the caller's descriptor or opened with the caller's rights.
int ReadCallersRelease(const HelperSetup& setup, const std::string& release,
                       std::vector<std::uint8_t>& bytes) {
    if (release == kReleaseOnStandardInput)
        return ReadRelease(setup.releaseFd, setup.maxReleaseSize, bytes);
    const int fd = OpenAsCaller(release, setup.caller);
    if (fd < 0)
        return kInstallUnreadable;
    const int result = ReadRelease(fd, setup.maxReleaseSize, bytes);
    close(fd);
    return result;
}

}  // namespace

int InstallRelease(const HelperSetup& setup, const std::string& release) {
    if (!UsableWorkFolder(setup.workFolder))
        return Fail(kInstallInternal);
    RunLock lock;
    if (const int locked = lock.Take(setup.workFolder); locked != kInstallOk)
        return Fail(locked);
    RemoveLeftovers(setup.workFolder);

    // Read once; from here on only these bytes count, whatever happens to the caller's file.
    std::vector<std::uint8_t> bytes;
    if (const int read = ReadCallersRelease(setup, release, bytes); read != kInstallOk)
        return Fail(read);
    signing::Key key;
    if (signing::LoadPublicKeyFile(setup.publicKey, key) != signing::kSignOk)
        return Fail(kInstallInternal);
    // Verified where it lies, without a copy: the payload is what stays in `bytes`. Only a file
    // signed as a release counts; its version must be the package's own (below).
    signing::SignedStatement statement;
    if (signing::VerifyAndStrip(bytes, key, {signing::KindBit(signing::SignedKind::kRelease)},
                                &statement) != signing::kSignOk)
        return Fail(kInstallNotSigned);
    RunFolder run;
    if (!run.Make(setup.workFolder))
        return Fail(kInstallInternal);
    // apt-get takes a local package only by a name ending in ".deb"; its sandbox user reads it.
    const std::string deb = run.File("release.deb");
    if (signing::WriteWholeFile(deb, bytes, 0644) != signing::kSignOk)
        return Fail(kInstallInternal);
    bytes = {};

    std::string text;
    if (setup.run(setup.dpkgDeb, {"--field", deb, "Package", "Version", "Architecture"}, &text) !=
        0)
        return Fail(kInstallWrongPackage);
    const auto control = ParseControlFields(text, {"Package", "Version", "Architecture"});
    if (!control)
        return Fail(kInstallWrongPackage);
    ReleaseFacts facts = InstalledFacts(setup);
    facts.package = control->Get("Package");
    facts.version = control->Get("Version");
    facts.architecture = control->Get("Architecture");
    if (facts.version != statement.version) {
        std::fprintf(stderr, "install-update: the signature is for version %s, the package is %s\n",
                     statement.version.c_str(), facts.version.c_str());
        return Fail(kInstallNotSigned);
    }
    if (setup.run(setup.dpkg, {"--print-architecture"}, &text) != 0)
        return Fail(kInstallInternal);
    facts.nativeArchitecture = text.substr(0, text.find('\n'));
    const int decision =
        DecideRelease(facts, [&](const std::string& newer, const std::string& older) {
            return setup.run(setup.dpkg, {"--compare-versions", newer, "gt", older}, nullptr) == 0;
        });
    if (decision != kInstallOk)
        return Fail(decision);

    // apt-get resolves what a new version depends on (its downloads run as its own sandbox
    // user); the operator's edited configuration files are kept.
    const int apt =
        setup.run(setup.aptGet,
                  {"install", "--yes", "--quiet", "-o", "DPkg::Lock::Timeout=120", "-o",
                   "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold", deb},
                  nullptr);
    // Only dpkg's own record says what is installed now; apt's exit status alone does not.
    const ReleaseFacts after = InstalledFacts(setup);
    if (apt != 0 || after.installedStatus != "installed" ||
        after.installedVersion != facts.version) {
        std::fprintf(
            stderr, "install-update: apt-get ended with %d; dpkg shows %s %s\n", apt,
            setup.packageName.c_str(),
            after.installedVersion.empty() ? "(not installed)" : after.installedVersion.c_str());
        return Fail(kInstallFailed);
    }
    std::fprintf(stderr, "install-update: installed %s %s\n", facts.package.c_str(),
                 facts.version.c_str());
    return kInstallOk;
}

const char* InstallResultText(int result) {
    switch (result) {
        case kInstallOk:
            return "the release is installed";
        case kInstallUsage:
            return "usage: install-update /absolute/path/of/the/signed/release (as root)";
        case kInstallUnreadable:
            return "the release cannot be read with the caller's rights (or is not a plain file)";
        case kInstallTooLarge:
            return "the release is larger than the helper's limit (MaxReleaseMiB)";
        case kInstallBusy:
            return "another update is being installed now; try again when it has finished";
        case kInstallNotSigned:
            return "the release does not carry a valid signature under the installed key";
        case kInstallWrongPackage:
            return "the release is not the zelvo package for this machine's architecture";
        case kInstallNotNewer:
            return "the release is not newer than the installed zelvo package";
        case kInstallFailed:
            return "the package tools did not install the release (dpkg does not show it)";
        default:
            return "the helper's private folder or a package tool could not be used";
    }
}

}  // namespace install_update
