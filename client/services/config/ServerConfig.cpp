#include "client/services/config/ServerConfig.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/text/Utf.h"
#include "client/services/identity/DiskInfo.h"
#include "client/state/ClientSettings.h"
#include "client/state/IniProfile.h"
#include "common/signing/SignedFile.h"
#include "common/theme/ThemeCatalog.h"

namespace {

constexpr std::size_t kEngineBufferBytes = 256;
constexpr std::size_t kMaxVersionChars = 19;

std::u16string ReadVersion(std::string_view text) {
    std::u16string version;
    ClientSettings::ReadIniText(text, u"configureUrl", u"Version", version);
    return version;
}

// True when anything, even a dangling link, has the name `path`.
bool SomethingAt(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The configuration files and the key they are checked with; reads happen once per file and
// step, and what is parsed is the text that was checked. The key is read the first time a
// signature must be checked: a start whose working copy is the installed one checks none.
class ConfigFiles {
public:
    explicit ConfigFiles(const ServerConfigSources& sources)
        : m_working(Utf16ToUtf8(sources.sharedDataFolder + u"/configureUrl.ini")),
          m_installed(Utf16ToUtf8(sources.programFolder + u"/configureUrl.ini")),
          m_keyPath(sources.releaseKeyPath.empty()
                        ? Utf16ToUtf8(sources.programFolder) + "/" + signing::kReleaseKeyFileName
                        : sources.releaseKeyPath) {
        // The installed copy is root's and used whether or not its signature holds: read as it
        // is, a link followed (the package links it from the configuration folder), its trailer
        // dropped when it carries one.
        std::vector<std::uint8_t> bytes;
        if (signing::ReadWholeFile(m_installed, bytes) == signing::kSignOk) {
            m_installedBytes = std::string(bytes.begin(), bytes.end());
            signing::SignedParts parts;
            m_installedText = signing::ParseSignedFile(bytes, parts) == signing::kSignOk
                                  ? std::string(parts.payload.begin(), parts.payload.end())
                                  : m_installedBytes;
        }
    }

    const std::string& workingPath() const { return m_working; }
    const std::string& installedPath() const { return m_installed; }
    const std::string& installedText() const { return m_installedText; }
    bool installedExists() const { return !m_installedBytes.empty(); }

    // The payload of a file signed as a configuration (of `version`, when given) that
    // verifies, else nullopt with `why` set.
    std::optional<std::string> Verified(std::span<const std::uint8_t> bytes,
                                        const char** why = nullptr,
                                        std::string_view version = {}) const {
        if (!m_keyRead) {
            m_keyResult = signing::LoadPublicKeyFile(m_keyPath, m_key);
            m_keyRead = true;
        }
        const int rc = m_keyResult != signing::kSignOk
                           ? m_keyResult
                           : signing::VerifySignedBytes(
                                 bytes, m_key,
                                 {signing::KindBit(signing::SignedKind::kConfiguration), version});
        signing::SignedParts parts;
        if (rc == signing::kSignOk && signing::ParseSignedFile(bytes, parts) == signing::kSignOk)
            return std::string(parts.payload.begin(), parts.payload.end());
        if (why != nullptr)
            *why = signing::SignResultText(rc);
        return std::nullopt;
    }

    // The working copy's text when it may be used: it verifies, or it is the installed copy.
    // nullopt when it is missing (`why` null) or may not be used (`why` says why).
    std::optional<std::string> WorkingText(const char** why) const {
        *why = nullptr;
        std::vector<std::uint8_t> bytes;
        // Not through a link: another user may have planted one in the shared folder.
        const int rc = signing::ReadWholeFile(m_working, bytes, false);
        if (rc != signing::kSignOk) {
            if (SomethingAt(m_working))
                *why = "it is not a regular file that can be read";
            return std::nullopt;
        }
        if (installedExists() && bytes.size() == m_installedBytes.size() &&
            std::memcmp(bytes.data(), m_installedBytes.data(), bytes.size()) == 0)
            return m_installedText;
        return Verified(bytes, why);
    }

    // Writes `bytes` (a signed file, kept signed so the copy verifies at every read) or the
    // installed copy over the working copy; a failure is ignored as the copy's was.
    void ReplaceWorking(std::string_view bytes) const {
        ini::ReplaceFileAtomically(Utf8ToUtf16(m_working), bytes);
    }
    void ReplaceWorkingWithInstalled() const {
        if (installedExists())
            ReplaceWorking(m_installedBytes);
    }

private:
    std::string m_working;
    std::string m_installed;
    std::string m_keyPath;
    mutable signing::Key m_key;
    mutable int m_keyResult = signing::kSignBadKey;
    mutable bool m_keyRead = false;
    std::string m_installedBytes;
    std::string m_installedText;
};

// The engine takes its folders in 256-byte zero-filled buffers; a folder that does not fit
// would name another folder once cut, so the engine is then not told at all.
void TellEngineTheFolder(NexloSetPathFn setPath, const std::u16string& folder) {
    const std::string native = Utf16ToUtf8(folder);
    if (native.size() >= kEngineBufferBytes)
        return;
    char programBuffer[kEngineBufferBytes] = {};
    char dataBuffer[kEngineBufferBytes] = {};
    std::memcpy(programBuffer, native.data(), native.size());
    std::memcpy(dataBuffer, native.data(), native.size());
    setPath(programBuffer, dataBuffer);
}

// The engine's newest configuration version, when it is one that may name a file.
bool EngineConfigVersion(NexloGetVerFn getVer, std::u16string& version) {
    const char* text = getVer(1);
    if (text == nullptr)
        return false;
    // Never read past the engine's 20-byte version field looking for the terminator.
    const std::string_view view(text, ::strnlen(text, kMaxVersionChars + 1));
    if (!IsSafeVersionName(view))
        return false;
    version = Utf8ToUtf16(view);
    return true;
}

}  // namespace

bool IsSafeVersionName(std::string_view version) {
    if (version.empty() || version.size() > kMaxVersionChars)
        return false;
    if (version.find("..") != std::string_view::npos)
        return false;
    for (char c : version) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

std::u16string EncodeForUrl(std::u16string_view serial) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::u16string out;
    for (unsigned char byte : Utf16ToUtf8(serial)) {
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~';
        if (plain) {
            out.push_back(static_cast<char16_t>(byte));
        } else {
            out.push_back(u'%');
            out.push_back(static_cast<char16_t>(kHex[byte >> 4]));
            out.push_back(static_cast<char16_t>(kHex[byte & 0x0F]));
        }
    }
    return out;
}

int LoadServerConfig(const ServerConfigSources& sources, ServerConfig& config) {
    const ConfigFiles files(sources);
    const char* why = nullptr;

    // 1. A newer installation replaces the working copy (one that may not be used counts as
    // having no version).
    std::optional<std::string> working = files.WorkingText(&why);
    if (!working && why == nullptr) {
        files.ReplaceWorkingWithInstalled();
    } else if (IsNewerVersion(ReadVersion(files.installedText()),
                              ReadVersion(working.value_or(std::string())))) {
        files.ReplaceWorkingWithInstalled();
    }

    // 2. and 3. A newer configuration downloaded by the engine replaces it too, when signed.
    if (sources.setPath != nullptr)
        TellEngineTheFolder(sources.setPath, sources.sharedDataFolder);
    std::u16string engineVersion;
    if (sources.getVer != nullptr && EngineConfigVersion(sources.getVer, engineVersion)) {
        working = files.WorkingText(&why);
        if (IsNewerVersion(engineVersion, ReadVersion(working.value_or(std::string())))) {
            const std::string downloaded =
                Utf16ToUtf8(sources.sharedDataFolder + u"/Ini." + engineVersion);
            std::vector<std::uint8_t> bytes;
            const char* refused = nullptr;
            if (signing::ReadWholeFile(downloaded, bytes, false) != signing::kSignOk) {
                refused = "it is not a regular file that can be read";
            } else if (files.Verified(bytes, &refused, Utf16ToUtf8(engineVersion))) {
                files.ReplaceWorking(
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            }
            if (refused != nullptr && SomethingAt(downloaded))
                std::fprintf(stderr, "The downloaded configuration %s is not used: %s\n",
                             downloaded.c_str(), refused);
        }
    }

    // 4.
    working = files.WorkingText(&why);
    if (!working && why == nullptr) {
        files.ReplaceWorkingWithInstalled();
        working = files.WorkingText(&why);
    }
    std::string text;
    if (working) {
        text = std::move(*working);
    } else {
        if (why != nullptr)
            std::fprintf(stderr, "The working configuration %s is not used: %s; reading %s\n",
                         files.workingPath().c_str(), why, files.installedPath().c_str());
        text = files.installedText();
    }

    // 5. The values, in this order; the first missing one ends the read. The site's own value
    // wins over the working copy's, whichever copy that is.
    const std::optional<std::string> site =
        ini::ReadFileBytes(SiteConfigFile(sources.programFolder), true);
    auto read = [&text, &site](const char16_t* section, std::u16string_view key,
                               std::u16string& field) {
        return (site && ClientSettings::ReadIniText(*site, section, key, field)) ||
               ClientSettings::ReadIniText(text, section, key, field);
    };
    if (!read(u"HtmlUrl", u"website", config.website) ||
        !read(u"HtmlUrl", u"getTicket", config.getTicket) ||
        !read(u"HtmlUrl", u"index", config.index) ||
        !read(u"HtmlUrl", u"pcSerial", config.pcSerial)) {
        return kResultConfigIncomplete;
    }
    const std::u16string serial = sources.diskSerial ? sources.diskSerial() : GetDiskSerial();
    if (!serial.empty())
        config.pcSerial += EncodeForUrl(serial);
    if (!read(u"HtmlUrl", u"clientVersion", config.clientVersion) ||
        !read(u"HtmlUrl", u"logout", config.logout)) {
        return kResultConfigIncomplete;
    }
    std::u16string countText;
    if (!read(u"ArrayHtmlUrl", u"count", countText))
        return kResultConfigIncomplete;
    const int count = WideTextToInt(countText);
    config.count = count < 0 ? 0 : (count > kMaxPagePatterns ? kMaxPagePatterns : count);
    for (int i = 0; i < config.count; ++i) {
        PagePattern& entry = config.pagePatterns[static_cast<std::size_t>(i)];
        if (!read(u"ArrayHtmlUrl", Utf8ToUtf16(std::to_string(i)), entry.name) ||
            !read(u"HtmlUrl", entry.name, entry.pattern)) {
            return kResultConfigIncomplete;
        }
    }
    return kResultOk;
}
