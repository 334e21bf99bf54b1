// The client's settings store: installed defaults (Configure.ini in the program folder) under the
// site's own values (site.ini beside it, which wins wherever it names a key), the per-user and the
// shared LocalConfigure.ini, the installed version (a machine-wide read-only key-value file
// standing in for the registry) and the browser's cookies. Nothing is cached: every call reads or
// writes its file or the cookie store again. User-interface thread only.
#pragma once

#include <string>
#include <string_view>

// The folders the settings live in (no trailing "/"), normally the theme catalogue's.
struct SettingsFolders {
    std::u16string programFolder;
    std::u16string userDataFolder;
    std::u16string sharedDataFolder;
    // The all-users application data folder, where generation 5 kept the shared settings.
    std::u16string commonAppDataFolder;
    // 5, 6 or 7 (GetPlatformGeneration); selects the migration of the shared settings.
    int platformGeneration = 7;
    // The per-user XDG autostart folder whose zelvo.desktop override the start at logon also
    // follows (DefaultAutostartFolder); empty: the override is neither read nor written.
    std::u16string autostartFolder;
};

// The all-users application data folder: ZELVO_COMMON_APPDATA, else this user's own
// (ThemeCatalog::GetAllUsersAppDataFolder).
std::u16string DefaultCommonAppDataFolder();

// The installed-version file: ZELVO_VERSION_FILE, else "/etc/opt/zelvo/version.ini". It holds
// the version as [Zelvo] Version=1.0.0.0.
std::u16string DefaultVersionFilePath();

// The site's own settings beside the installed defaults: program folder + "/site.ini" (the
// package links it to /etc/opt/zelvo/site.ini). Any key of Configure.ini or configureUrl.ini it
// names replaces the installed one; a missing file changes nothing.
std::u16string SiteConfigFile(std::u16string_view programFolder);

// The standard wide-text-to-integer rule: leading blanks, an optional sign, then the leading
// decimal digits; no digits give 0, values beyond the int range saturate.
int WideTextToInt(std::u16string_view text);

class ClientSettings {
public:
    // The expiry appended to every cookie the client writes, spelled exactly so.
    static constexpr std::u16string_view kCookieExpiry =
        u"; expires = Sat, 01-Jan-2100   00:00:00   GMT";
    static constexpr std::u16string_view kDefaultVersion = u"1.0.0.0";

    explicit ClientSettings(SettingsFolders folders,
                            std::u16string versionFile = DefaultVersionFilePath());

    // The profile read into a 100-unit buffer: at most 99 UTF-16 units come back (a surrogate
    // pair is never split). True when at least one unit came back, so empty counts as missing.
    // A data folder's file is read with `followLinks` false (see ini::ReadFileBytes).
    static bool ReadIniString(std::u16string_view file, std::u16string_view section,
                              std::u16string_view key, std::u16string& text,
                              bool followLinks = true);
    // The same read from a file's contents already in memory (UTF-8 INI text).
    static bool ReadIniText(std::string_view content, std::u16string_view section,
                            std::u16string_view key, std::u16string& text);
    // An installed setting: the site's value from site.ini when it has one, else Configure.ini's.
    bool ReadInstalledSetting(std::u16string_view section, std::u16string_view key,
                              std::u16string& text) const;

    // [Configure] Time in seconds; 300 when missing.
    int ReadStartDelay() const;
    // [Configure] LightDelay: seconds the main window stays hidden in the tray before its page
    // is let go (kDefaultLightDelay when missing); 0 or less keeps the page.
    static constexpr int kDefaultLightDelay = 180;
    int ReadLightDelay() const;
    // False only when [Configure] AutoRunDefault is present and differs from "1".
    bool ReadAutoRunDefault() const;
    // False when the desktop's autostart override switches the start at logon off (its own
    // session settings write that; it counts as the user's answer). Otherwise [AutoRun] AutoRun
    // of the user settings: false only for "0". When missing, sets g_bAutoRunUnset and answers
    // ReadAutoRunDefault.
    bool ReadAutoRun() const;
    // Writes [AutoRun] AutoRun "1" or "0", and the autostart override the desktop follows:
    // Hidden=true when off, removed when on.
    void WriteAutoRun(bool on) const;
    // [GetTicket] GetTicket of the shared settings: true when present and not "0".
    bool ReadTicketFlag() const;
    void WriteTicketFlag() const;
    // [SubmitDiskSerialNumber] SubmitDiskSerialNumber: true when present and not "0".
    bool ReadDiskSerialFlag() const;
    // Number := serial, then SubmitDiskSerialNumber := "1" or "0".
    void WriteDiskSerialResult(std::u16string_view serial, bool reported) const;

    // On generation 6 and later: copies the old shared settings file of the all-users
    // application data folder into the shared data folder when none is there yet.
    void MigrateSharedSettings() const;

    // Removes what settings writes killed mid-way left in the user and shared data folders.
    void RemoveLeftoverTemporaries() const;

    // The installed version; "1.0.0.0" when it cannot be read or is longer than 99 units.
    std::u16string ReadInstalledVersion() const;
    // The same without the default: false (text empty) when it cannot be read.
    bool ReadInstalledVersionText(std::u16string& text) const;

    // "name=value" texts of the cookie store for the URL and name; empty when there are none or
    // no store is installed.
    static std::u16string GetCookieValue(std::u16string_view url, std::u16string_view name);
    // Stores value + kCookieExpiry; false when there is no store or it refuses.
    static bool SetPersistentCookie(std::u16string_view url, std::u16string_view name,
                                    std::u16string_view value);

    // The files behind the operations.
    std::u16string ConfigureFile() const;       // program folder + "/Configure.ini"
    std::u16string SiteFile() const;            // program folder + "/site.ini"
    std::u16string UserSettingsFile() const;    // user data folder + "/LocalConfigure.ini"
    std::u16string SharedSettingsFile() const;  // shared data folder + "/LocalConfigure.ini"
    // autostart folder + "/zelvo.desktop"; empty without an autostart folder.
    std::u16string AutostartOverrideFile() const;
    const SettingsFolders& Folders() const { return m_folders; }

private:
    SettingsFolders m_folders;
    std::u16string m_strVersionFile;
};
