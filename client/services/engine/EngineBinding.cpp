#include "client/services/engine/EngineBinding.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files/AtomicReplace.h"
#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "client/state/CatalogFolders.h"
#include "client/state/ClientSettings.h"
#include "common/signing/SignedFile.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/Shell.h"

namespace {

// The engine's text buffers: 256 bytes, zero-filled, never cut inside a UTF-8 sequence.
std::array<char, 256> ToEngineBuffer(std::u16string_view text) {
    std::array<char, 256> buffer{};
    const std::string utf8 = Utf16ToUtf8(text);
    size_t length = std::min(utf8.size(), buffer.size() - 1);
    while (length > 0 && length < utf8.size() &&
           (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer.data(), utf8.data(), length);
    return buffer;
}

// The shared data folder is writable by every user: the copy is made under a fresh name and
// renamed over the target, so a link planted under the target's name is replaced, never
// followed. A killed copy's hidden temporary carries its pid, so the next start removes it.
bool ReplaceFileWithCopy(const std::string& from, const std::string& to) {
    std::vector<std::uint8_t> bytes;
    if (signing::ReadWholeFile(from, bytes, false) != signing::kSignOk)
        return false;
    files::ReplaceOptions options;
    options.temp.hidden = true;
    options.temp.tag = ".copy-";
    options.mode = 0644;
    options.durable = false;
    return files::ReplaceFileAtomically(
               to, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
               options) == files::ReplaceResult::kOk;
}

void FillDefaults(EnginePlatform& p, const std::u16string& programFolder) {
    if (!p.loadLibrary)
        p.loadLibrary = [](const std::string& path) -> void* {
            return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        };
    if (!p.findSymbol)
        p.findSymbol = [](void* library, const char* name) { return ::dlsym(library, name); };
    if (!p.unloadLibrary)
        p.unloadLibrary = [](void* library) { ::dlclose(library); };
    if (!p.copyFile)
        p.copyFile = [](const std::u16string& from, const std::u16string& to) {
            return ReplaceFileWithCopy(Utf16ToUtf8(from), Utf16ToUtf8(to));
        };
    if (!p.startProgram)
        p.startProgram = [](const std::u16string& path, const std::u16string& workingFolder) {
            return ui::SpawnProgram(Utf16ToUtf8(path), {}, Utf16ToUtf8(workingFolder));
        };
    if (!p.messageBox)
        p.messageBox = [](ui::HWND owner, std::u16string_view text, std::u16string_view caption) {
            ui::MessageBox(owner, text, caption, ui::MB_OK);
        };
    if (!p.localAddress)
        p.localAddress = [](std::u16string_view server) { return GetLocalAddress(server); };
    if (!p.localPort)
        p.localPort = [](int configured) { return ChooseEngineLocalPort(configured); };
    if (!p.sharedDataFolder)
        p.sharedDataFolder = [] { return ThemeCatalog::GetSharedDataFolder(); };
    if (!p.releaseKeyPath)
        p.releaseKeyPath = [programFolder] {
            return Utf16ToUtf8(programFolder) + "/" + signing::kReleaseKeyFileName;
        };
}

// The one line a start that did not happen leaves on standard error (the session's journal).
void ReportNotStarted(const std::string& why) {
    std::fprintf(stderr, "Zelvo: the update engine is not started: %s\n", why.c_str());
}

template <typename Fn>
Fn Bind(const EnginePlatform& p, void* library, const char* name) {
    return reinterpret_cast<Fn>(p.findSymbol(library, name));
}

}  // namespace

std::u16string GetLocalAddress(std::u16string_view server) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    const std::string name = Utf16ToUtf8(server);
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 ||
        result == nullptr)
        return {};
    sockaddr_in peer = *reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    ::freeaddrinfo(result);
    // Connecting a datagram socket only picks the route and its source address.
    peer.sin_port = htons(9);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in own{};
    socklen_t size = sizeof own;
    const bool routed = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) == 0 &&
                        own.sin_addr.s_addr != htonl(INADDR_ANY);
    ::close(fd);
    char text[INET_ADDRSTRLEN] = {};
    if (!routed || ::inet_ntop(AF_INET, &own.sin_addr, text, sizeof text) == nullptr)
        return {};
    return Utf8ToUtf16(text);
}

int ChooseEngineLocalPort(int configured) {
    if (configured <= 0 || configured > 65535)
        return configured;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return configured;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(configured));
    const bool taken = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 &&
                       errno == EADDRINUSE;
    ::close(fd);
    return taken ? 0 : configured;
}

bool IsSafeVersionText(std::u16string_view version) {
    if (version.empty() || version.size() > 19)
        return false;
    if (version.find(u"..") != std::u16string_view::npos)
        return false;
    for (char16_t c : version) {
        if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool IsNewerVersionText(std::u16string_view engine, std::u16string_view installed) {
    return engine.compare(installed) > 0;
}

CEngineBinding::CEngineBinding(std::u16string programFolder, EnginePlatform platform)
    : m_strProgramFolder(std::move(programFolder)), m_platform(std::move(platform)) {
    FillDefaults(m_platform, m_strProgramFolder);
    // Only the library installed beside the program: a search path could name another one.
    if (m_strProgramFolder.empty() || m_strProgramFolder.front() != u'/')
        return;
    m_hEngine = m_platform.loadLibrary(Utf16ToUtf8(m_strProgramFolder) + "/" + kEngineLibraryName);
    if (m_hEngine == nullptr)
        return;
    m_pfnSetPath = Bind<NexloSetPathFn>(m_platform, m_hEngine, "Nexlo_SetPath");
    m_pfnInit = Bind<NexloInitFn>(m_platform, m_hEngine, "Nexlo_Init");
    m_pfnExit = Bind<NexloExitFn>(m_platform, m_hEngine, "Nexlo_Exit");
    m_pfnGetVer = Bind<NexloGetVerFn>(m_platform, m_hEngine, "Nexlo_GetVer");
    // Optional: an engine without it paces at its default.
    m_pfnSetUploadRate = Bind<NexloSetUploadRateFn>(m_platform, m_hEngine, "Nexlo_SetUploadRate");
}

CEngineBinding::~CEngineBinding() {
    // Nexlo_Exit may still run inside the library (its stop waits up to seven seconds); the
    // library's code must stay mapped until it has returned.
    if (m_stopThread.joinable())
        m_stopThread.join();
    if (m_hEngine != nullptr)
        m_platform.unloadLibrary(m_hEngine);
}

std::u16string CEngineBinding::SharedDataFolder() const {
    return m_platform.sharedDataFolder();
}

int CEngineBinding::StartUpdateEngine(ui::HWND owner) {
    // The settings store keeps nothing between calls: one over the catalogue's folders reads
    // exactly what the main window's own reads.
    return StartUpdateEngine(owner, ClientSettings(SettingsFoldersFromCatalog()));
}

void CEngineBinding::RunUpdater() {
    m_platform.startProgram(RaveloPath(), m_strProgramFolder);
}

bool CEngineBinding::OfferInstaller(const ClientSettings& settings) {
    if (m_pfnGetVer == nullptr)
        return false;
    const char* text = m_pfnGetVer(NEXLO_KIND_APPLICATION);
    if (text == nullptr)
        return false;
    const std::u16string version = Utf8ToUtf16(std::string(text, strnlen(text, 20)));
    if (!IsNewerVersionText(version, settings.ReadInstalledVersion()))
        return false;
    // The version came over the network: it only ever names a file inside the data folder.
    if (!IsSafeVersionText(version))
        return false;
    const std::u16string shared = SharedDataFolder();
    const std::u16string downloaded = shared + u"/App." + version;
    // The engine only checked the file against a digest that came over unauthenticated UDP; the
    // publisher's signature decides whether it is ever offered.
    // Not through a link: another user may have planted one in the shared folder.
    // Signed as a release (a packaged client) or an installer of exactly this version.
    const std::string versionText = Utf16ToUtf8(version);
    const int rc = signing::VerifySignedFile(Utf16ToUtf8(downloaded), m_platform.releaseKeyPath(),
                                             {signing::KindBit(signing::SignedKind::kRelease) |
                                                  signing::KindBit(signing::SignedKind::kInstaller),
                                              versionText},
                                             nullptr, false);
    if (rc != signing::kSignOk) {
        std::fprintf(stderr, "The downloaded installer %s is not offered: %s\n",
                     Utf16ToUtf8(downloaded).c_str(), signing::SignResultText(rc));
        return false;
    }
    // A failed copy is not reported: Ravelo then finds no installer and says so.
    m_platform.copyFile(downloaded, shared + kUpgradeSetupRelativePath);
    m_platform.startProgram(RaveloPath(), std::u16string());
    return true;
}

int CEngineBinding::StartUpdateEngine(ui::HWND owner, const ClientSettings& settings) {
    OfferInstaller(settings);

    // The socket layer needs no start-up on this platform.
    static constexpr std::u16string_view kKeys[] = {u"Server",      u"ServerPort", u"LocalPort",
                                                    u"SupportTime", u"stun1",      u"stun2",
                                                    u"alive",       u"Appname"};
    std::u16string values[std::size(kKeys)];
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        if (!settings.ReadInstalledSetting(u"Nexlo", kKeys[i], values[i])) {
            ReportNotStarted("[Nexlo] " + Utf16ToUtf8(kKeys[i]) + " is missing or empty in " +
                             Utf16ToUtf8(settings.SiteFile()) + " and " +
                             Utf16ToUtf8(settings.ConfigureFile()));
            return kResultEngineNotStarted;
        }
    }
    const std::array<char, 256> server = ToEngineBuffer(values[0]);
    const int serverPort = WideTextToInt(values[1]);
    const int configuredPort = WideTextToInt(values[2]);
    const int supportTime = WideTextToInt(values[3]);
    const int stun1 = WideTextToInt(values[4]);
    const int stun2 = WideTextToInt(values[5]);
    const int alive = WideTextToInt(values[6]);
    const std::array<char, 256> appName = ToEngineBuffer(values[7]);

    const std::u16string local = m_platform.localAddress(values[0]);
    if (local.empty()) {
        ReportNotStarted("no route to the update server " + Utf16ToUtf8(values[0]) +
                         " (it does not resolve, or the network is down)");
        return kResultEngineNotStarted;
    }
    const std::array<char, 256> localAddress = ToEngineBuffer(local);
    const int localPort = m_platform.localPort(configuredPort);
    if (localPort != configuredPort)
        std::fprintf(stderr, "Zelvo: the update engine's port %d is taken; it uses a free one\n",
                     configuredPort);

    // The shared data folder serves as both the engine's program folder and its data folder.
    const std::string shared = Utf16ToUtf8(SharedDataFolder());
    if (m_pfnSetPath == nullptr || m_pfnSetPath(shared.c_str(), shared.c_str()) < 0)
        m_platform.messageBox(owner, text::Translate(kSetPathFailedText), kEngineMessageCaption);

    if (m_pfnInit == nullptr) {
        ReportNotStarted("libNexlo.so or its Nexlo_Init is missing in the program folder");
        return kResultOk;
    }
    // The upload pace in KiB/s; without the setting the engine keeps its default.
    std::u16string rate;
    if (m_pfnSetUploadRate != nullptr &&
        settings.ReadInstalledSetting(u"Nexlo", u"UploadRate", rate))
        m_pfnSetUploadRate(WideTextToInt(rate));
    const int started =
        m_pfnInit(owner, kEngineNotifyMessage, server.data(), serverPort, localAddress.data(),
                  localPort, supportTime, stun1, stun2, alive, appName.data());
    if (started < 0)
        ReportNotStarted("Nexlo_Init answered " + std::to_string(started));
    return kResultOk;
}

void CEngineBinding::StopAtQuit() {
    // One stop per run; a second quit finds the first still running or done.
    if (m_stopThread.joinable())
        return;
    const NexloExitFn exitEntry = m_pfnExit;
    m_stopThread = std::thread([exitEntry] {
        if (exitEntry != nullptr)
            exitEntry();
    });
}

std::unique_ptr<IUpdateBinding> CreateEngineBinding() {
    return std::make_unique<CEngineBinding>(ThemeCatalog::GetProgramFolder());
}
