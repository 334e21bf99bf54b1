#include "client/state/ClientSettings.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/files/AtomicReplace.h"
#include "base/text/Utf.h"
#include "client/state/AutostartOverride.h"
#include "client/state/ClientState.h"
#include "client/state/FileOps.h"
#include "client/state/IniProfile.h"
#include "common/theme/ThemeCatalog.h"
#include "ui/core/CookieStore.h"

namespace {

// The profile functions hand values back in buffers of this many UTF-16 units, terminator
// included.
constexpr std::size_t kProfileBufferUnits = 100;
// A data folder is writable by others (the shared one by every user): its files are read and
// rewritten without following a link planted in their place.
constexpr bool kDataFolder = false;

// A variable that is set but empty counts as unset.
std::u16string FromEnvironment(const char* name, std::u16string_view fallback) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0')
        return Utf8ToUtf16(value);
    return std::u16string(fallback);
}

// A setting written into its file; when that fails, the first failure of the run is said on
// stderr (the client's log), so a full disk or a lost folder does not pass in silence.
void WriteSetting(std::u16string_view file, std::u16string_view section, std::u16string_view key,
                  std::u16string_view value, bool followLinks) {
    errno = 0;
    if (ini::WriteProfileString(file, section, key, value, followLinks))
        return;
    // No system error: the value itself may not be stored (a line break), which is no failure.
    const int why = errno;
    static std::atomic<bool> said{false};
    if (why == 0 || said.exchange(true))
        return;
    std::fprintf(stderr,
                 "Zelvo: the settings file %s cannot be written (%s); this change is lost\n",
                 Utf16ToUtf8(file).c_str(), std::strerror(why));
    std::fflush(stderr);
}

}  // namespace

std::u16string DefaultCommonAppDataFolder() {
    return ThemeCatalog::GetAllUsersAppDataFolder();
}

std::u16string DefaultVersionFilePath() {
    return FromEnvironment("ZELVO_VERSION_FILE", u"/etc/opt/zelvo/version.ini");
}

std::u16string SiteConfigFile(std::u16string_view programFolder) {
    return std::u16string(programFolder) + u"/site.ini";
}

// Stops at the first unit that does not fit, without an error: " -42abc" gives -42 and "abc" gives
// 0.
int WideTextToInt(std::u16string_view text) {
    std::size_t i = 0;
    auto space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    while (i < text.size() && space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // The cap is 2147483648, one above INT_MAX, so that "-2147483648" still comes out exactly.
        // Capping at each digit also keeps the next multiplication by ten far inside long long,
        // however many digits follow.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

ClientSettings::ClientSettings(SettingsFolders folders, std::u16string versionFile)
    : m_folders(std::move(folders)), m_strVersionFile(std::move(versionFile)) {}

bool ClientSettings::ReadIniString(std::u16string_view file, std::u16string_view section,
                                   std::u16string_view key, std::u16string& text,
                                   bool followLinks) {
    // A file that cannot be read is searched as empty text, so the caller gets false and an empty
    // `text`, just as for a missing key.
    const std::optional<std::string> content = ini::ReadFileBytes(file, followLinks);
    return ReadIniText(content ? *content : std::string_view(), section, key, text);
}

bool ClientSettings::ReadIniText(std::string_view content, std::u16string_view section,
                                 std::u16string_view key, std::u16string& text) {
    std::optional<std::string> value = ini::FindValue(content, section, key);
    text = value ? Utf8ToUtf16(*value) : std::u16string();
    // The limit counts UTF-16 units after conversion, not bytes of the file. A value of 150 units
    // comes back as 99, or as 98 when the 99th is the first half of a surrogate pair.
    if (text.size() > kProfileBufferUnits - 1) {
        text.resize(kProfileBufferUnits - 1);
        // Half a surrogate pair is no character; the cut drops it whole.
        if (text.back() >= 0xD800 && text.back() <= 0xDBFF)
            text.pop_back();
    }
    return !text.empty();
}

std::u16string ClientSettings::ConfigureFile() const {
    return m_folders.programFolder + u"/Configure.ini";
}

std::u16string ClientSettings::SiteFile() const {
    return SiteConfigFile(m_folders.programFolder);
}

bool ClientSettings::ReadInstalledSetting(std::u16string_view section, std::u16string_view key,
                                          std::u16string& text) const {
    return ReadIniString(SiteFile(), section, key, text) ||
           ReadIniString(ConfigureFile(), section, key, text);
}

std::u16string ClientSettings::UserSettingsFile() const {
    return m_folders.userDataFolder + u"/LocalConfigure.ini";
}

std::u16string ClientSettings::SharedSettingsFile() const {
    return m_folders.sharedDataFolder + u"/LocalConfigure.ini";
}

std::u16string ClientSettings::AutostartOverrideFile() const {
    if (m_folders.autostartFolder.empty())
        return {};
    return m_folders.autostartFolder + u"/zelvo.desktop";
}

int ClientSettings::ReadStartDelay() const {
    std::u16string text;
    if (!ReadInstalledSetting(u"Configure", u"Time", text))
        return 300;
    return WideTextToInt(text);
}

int ClientSettings::ReadLightDelay() const {
    std::u16string text;
    if (!ReadInstalledSetting(u"Configure", u"LightDelay", text))
        return kDefaultLightDelay;
    return WideTextToInt(text);
}

bool ClientSettings::ReadAutoRunDefault() const {
    std::u16string text;
    return !ReadInstalledSetting(u"Configure", u"AutoRunDefault", text) || text == u"1";
}

bool ClientSettings::ReadAutoRun() const {
    // This comes before the user settings, so an override that says off wins even over a stored
    // "1". It also returns without setting g_bAutoRunUnset, since the question counts as answered.
    if (AutostartOverrideSaysOff(AutostartOverrideFile()))
        return false;
    std::u16string text;
    if (ReadIniString(UserSettingsFile(), u"AutoRun", u"AutoRun", text, kDataFolder))
        return text != u"0";
    // Reached only when the user settings hold no answer. The installed default is returned but
    // not stored, so the next call finds the answer missing again.
    g_bAutoRunUnset = 1;
    return ReadAutoRunDefault();
}

void ClientSettings::WriteAutoRun(bool on) const {
    WriteSetting(UserSettingsFile(), u"AutoRun", u"AutoRun", on ? u"1" : u"0", kDataFolder);
    if (!m_folders.autostartFolder.empty())
        WriteAutostartOverride(AutostartOverrideFile(), on, m_folders.programFolder + u"/Zelvo");
}

bool ClientSettings::ReadTicketFlag() const {
    std::u16string text;
    // A missing value is false, but a present one is true for anything except exactly "0", so "00"
    // or "no" also count as set.
    return ReadIniString(SharedSettingsFile(), u"GetTicket", u"GetTicket", text, kDataFolder) &&
           text != u"0";
}

void ClientSettings::WriteTicketFlag() const {
    WriteSetting(SharedSettingsFile(), u"GetTicket", u"GetTicket", u"1", kDataFolder);
}

bool ClientSettings::ReadDiskSerialFlag() const {
    std::u16string text;
    return ReadIniString(SharedSettingsFile(), u"SubmitDiskSerialNumber", u"SubmitDiskSerialNumber",
                         text, kDataFolder) &&
           text != u"0";
}

void ClientSettings::WriteDiskSerialResult(std::u16string_view serial, bool reported) const {
    // A serial that cannot be stored as one value (a line break from the drive) is skipped;
    // the outcome is still recorded.
    WriteSetting(SharedSettingsFile(), u"SubmitDiskSerialNumber", u"Number", serial, kDataFolder);
    WriteSetting(SharedSettingsFile(), u"SubmitDiskSerialNumber", u"SubmitDiskSerialNumber",
                 reported ? u"1" : u"0", kDataFolder);
}

void ClientSettings::MigrateSharedSettings() const {
    // Generation 5 still uses the old location, so there is nothing to move.
    if (m_folders.platformGeneration <= 5)
        return;
    const std::u16string old = m_folders.commonAppDataFolder + u"/Orvex/Zelvo/LocalConfigure.ini";
    if (!RegularFileExists(old))
        return;
    // The copy gives way to an existing target, so this can run at every start without overwriting
    // newer shared settings with the old ones.
    CopyFileIfAbsent(old, SharedSettingsFile());
}

void ClientSettings::RemoveLeftoverTemporaries() const {
    // The settings writes and copies, and the installer's copy, leave theirs beside their files.
    files::RemoveLeftoverTemporaries(Utf16ToUtf8(m_folders.userDataFolder));
    files::RemoveLeftoverTemporaries(Utf16ToUtf8(m_folders.sharedDataFolder));
}

// A value longer than 99 units is refused whole, whereas ReadIniText would cut it. `text` is
// cleared on failure, so no earlier content survives.
bool ClientSettings::ReadInstalledVersionText(std::u16string& text) const {
    std::optional<std::u16string> value =
        ini::ReadProfileString(m_strVersionFile, u"Zelvo", u"Version");
    // The value had a 200-byte buffer: 99 units and the terminator.
    if (!value || value->empty() || value->size() > kProfileBufferUnits - 1) {
        text.clear();
        return false;
    }
    text = std::move(*value);
    return true;
}

std::u16string ClientSettings::ReadInstalledVersion() const {
    std::u16string text;
    if (!ReadInstalledVersionText(text))
        return std::u16string(kDefaultVersion);
    return text;
}

std::u16string ClientSettings::GetCookieValue(std::u16string_view url, std::u16string_view name) {
    ui::CookieStore* store = ui::GetCookieStore();
    // Filled by the store, but handed on only when GetCookie reports success.
    std::u16string text;
    if (store == nullptr || !store->GetCookie(url, name, text))
        return {};
    return text;
}

bool ClientSettings::SetPersistentCookie(std::u16string_view url, std::u16string_view name,
                                         std::u16string_view value) {
    ui::CookieStore* store = ui::GetCookieStore();
    if (store == nullptr)
        return false;
    std::u16string data(value);
    // The expiry is part of the data string: the value "1" is stored as "1; expires = Sat, …". The
    // caller therefore passes no expiry of its own.
    data += kCookieExpiry;
    return store->SetCookie(url, name, data);
}
