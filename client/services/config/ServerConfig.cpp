#include "client/services/config/ServerConfig.h"

#include <cstring>
#include <string>

#include "client/state/ClientSettings.h"
#include "client/state/FileOps.h"
#include "client/services/identity/DiskInfo.h"
#include "common/text/Utf.h"
#include "common/theme/ThemeCatalog.h"

namespace {

constexpr std::size_t kEngineBufferBytes = 256;
constexpr std::size_t kMaxVersionChars = 19;

std::u16string ReadVersion(const std::u16string& file) {
    std::u16string version;
    ClientSettings::ReadIniString(file, u"configureUrl", u"Version", version);
    return version;
}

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
    const std::u16string working = sources.sharedDataFolder + u"/configureUrl.ini";
    const std::u16string installed = sources.programFolder + u"/configureUrl.ini";

    // 1. A newer installation replaces the working copy.
    if (!RegularFileExists(working)) {
        CopyFileReplacing(installed, working);
    } else if (IsNewerVersion(ReadVersion(installed), ReadVersion(working))) {
        CopyFileReplacing(installed, working);
    }

    // 2. and 3. A newer configuration downloaded by the engine replaces it too.
    if (sources.setPath != nullptr)
        TellEngineTheFolder(sources.setPath, sources.sharedDataFolder);
    std::u16string engineVersion;
    if (sources.getVer != nullptr && EngineConfigVersion(sources.getVer, engineVersion) &&
        IsNewerVersion(engineVersion, ReadVersion(working))) {
        CopyFileReplacing(sources.sharedDataFolder + u"/Ini." + engineVersion, working);
    }

    // 4.
    if (!RegularFileExists(working))
        CopyFileReplacing(installed, working);

    // 5. The values, in this order; the first missing one ends the read.
    auto read = [&working](const char16_t* section, std::u16string_view key,
                           std::u16string& field) {
        return ClientSettings::ReadIniString(working, section, key, field);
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
