/*
 * Resolves the folders, the screen facts and the skin entries that windows are laid out from.
 * Initialise fills one process-wide set of values, which the getters and MakeProgramPath then
 * read; the setters write into the same set, so a screen source must be installed before
 * Initialise and a program folder replaced after it. A lookup loads the theme file into its own
 * reader, enters the section of the aspect class, then the wanted list, and picks the entry by
 * name. Output parameters are written after the entry is found, so a miss leaves them as they
 * were.
 */
#include "common/theme/ThemeCatalog.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/files/Executable.h"
#include "base/platform/PlatformGeneration.h"
#include "base/text/Translate.h"
#include "base/text/Utf.h"
#include "common/xml/XmlReader.h"

namespace {

// 1280 / 800 is 1.6, which is 0.27 away from 4:3, so this size belongs to the 16:9 class that
// CatalogValues starts with; change the two together.
constexpr ScreenSize kDefaultScreen{1280, 800};

// Written by Initialise (and the test setters) on the user-interface thread, read afterwards.
struct CatalogValues {
    std::u16string programFolder;
    std::u16string userDataFolder;
    std::u16string sharedDataFolder;
    ScreenSize screen = kDefaultScreen;
    std::u16string aspectClass = u"16:9";
    std::function<ScreenSize()> screenSource;
};

// A function-local static is built on first use, so setters and getters work before Initialise has
// run and do not depend on the order of static construction.
CatalogValues& Values() {
    static CatalogValues values;
    return values;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Paths are joined by appending text that begins with a slash, so a trailing one would be doubled:
// "/a//" becomes "/a", and "/" becomes empty.
std::string WithoutTrailingSeparators(std::string folder) {
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string ProgramFolder() {
    std::string folder = Env("ZELVO_PROGRAM_DIR");
    if (folder.empty()) {
        folder = ExecutableFolder();
    }
    return WithoutTrailingSeparators(folder);
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (home.empty()) {
        // The entry lies in storage owned by the C library that a later call may overwrite, so the
        // name is copied out at once.
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir) {
            home = entry->pw_dir;
        }
    }
    return home;
}

std::string LocalAppDataFolder() {
    std::string folder = Env("ZELVO_LOCAL_APPDATA");
    if (folder.empty()) {
        folder = Env("XDG_DATA_HOME");
    }
    if (folder.empty()) {
        folder = HomeFolder() + "/.local/share";
    }
    return WithoutTrailingSeparators(folder);
}

// An "all users" folder: the variable's value when set, else one of this user's own, so that
// no other user can change, delete or replace what this user's client reads and runs.
std::string AllUsersFolder(const char* variable, const char* kind) {
    const std::string folder = Env(variable);
    return WithoutTrailingSeparators(folder.empty() ? LocalAppDataFolder() + "/zelvo/" + kind
                                                    : folder);
}

std::string SharedBaseFolder() {
    return GetPlatformGeneration() > 5 ? AllUsersFolder("ZELVO_COMMON_DOCUMENTS", "documents")
                                       : AllUsersFolder("ZELVO_COMMON_APPDATA", "appdata");
}

// base + "/Orvex" + "/Zelvo", each created when it is not a folder yet; failures are ignored
// and the path is used as computed.
std::u16string ProductFolder(const std::string& base) {
    std::error_code error;
    if (!base.empty()) {
        std::filesystem::create_directories(base, error);
    }
    std::string folder = base + "/Orvex";
    std::filesystem::create_directory(folder, error);
    folder += "/Zelvo";
    std::filesystem::create_directory(folder, error);
    return Utf8ToUtf16(folder);
}

// The standard library's decimal conversion, as the 32-bit platform reads it: leading blanks,
// a sign, digits up to the first other unit; 0 when there are none; clamped to 32 bits.
int ReadInt(const std::u16string& text) {
    std::wstring wide(text.begin(), text.end());
    const long value = std::wcstol(wide.c_str(), nullptr, 10);
    // long has 64 bits on 64-bit Linux, so a bare cast would keep just the low 32 bits of a large
    // number; with the clamp "-99999999999" becomes INT32_MIN.
    return static_cast<int>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// The sum is formed in 64 bits, where two ints cannot overflow, and then cut back: INT32_MAX + 10
// stays INT32_MAX, while 12 + -5 is 7.
int SaturatingAdd(int a, int b) {
    return static_cast<int>(std::clamp<int64_t>(int64_t{a} + int64_t{b}, INT32_MIN, INT32_MAX));
}

// Loads the theme file and enters the first `listName` of the section for `aspectClass`.
bool EnterSectionList(XmlReader& reader, std::u16string_view themeFilePath,
                      std::u16string_view aspectClass, std::u16string_view listName) {
    if (!reader.LoadFile(themeFilePath) || !reader.FindElement(u"resolution")) {
        return false;
    }
    // Each pass moves on to the next resolution1. The first one with an equal type is entered for
    // good: if its list or entry is missing, a later section of the same type is not tried.
    do {
        if (!reader.FindChildElement(u"resolution1")) {
            return false;
        }
    } while (reader.GetChildAttribute(u"type") != aspectClass);
    reader.EnterElement();
    if (!reader.FindChildElement(listName)) {
        return false;
    }
    reader.EnterElement();
    return true;
}

// Selects the first `elementName` child whose "name" attribute is exactly `name`.
bool FindNamedChild(XmlReader& reader, std::u16string_view elementName, std::u16string_view name) {
    // Searches from the reader's current place, so EnterSectionList must have entered the list
    // first; entries of other names are passed over.
    do {
        if (!reader.FindChildElement(elementName)) {
            return false;
        }
    } while (reader.GetChildAttribute(u"name") != name);
    return true;
}

}  // namespace

namespace ThemeCatalog {

int Initialise() {
    CatalogValues& values = Values();
    values.programFolder = Utf8ToUtf16(ProgramFolder());
    values.userDataFolder = ProductFolder(LocalAppDataFolder());
    values.sharedDataFolder = ProductFolder(SharedBaseFolder());
    // Calling an empty std::function would throw, hence the test. The size must be set before the
    // aspect class is derived from it on the next line.
    values.screen = values.screenSource ? values.screenSource() : kDefaultScreen;
    values.aspectClass = AspectClassFor(values.screen.width, values.screen.height);
    return kResultOk;
}

void SetScreenSizeSource(std::function<ScreenSize()> source) {
    Values().screenSource = std::move(source);
}

void SetProgramFolder(std::u16string folder) {
    while (!folder.empty() && folder.back() == u'/') {
        folder.pop_back();
    }
    Values().programFolder = std::move(folder);
}

const std::u16string& GetProgramFolder() {
    return Values().programFolder;
}
const std::u16string& GetUserDataFolder() {
    return Values().userDataFolder;
}
std::u16string GetAllUsersAppDataFolder() {
    return Utf8ToUtf16(AllUsersFolder("ZELVO_COMMON_APPDATA", "appdata"));
}

const std::u16string& GetSharedDataFolder() {
    return Values().sharedDataFolder;
}
ScreenSize GetScreenSize() {
    return Values().screen;
}
const std::u16string& GetAspectClass() {
    return Values().aspectClass;
}
std::u16string GetDefaultThemeName() {
    return u"Default";
}
std::u16string GetThemeFilePath() {
    std::u16string localised =
        MakeProgramPath(u"/skin/" + Utf8ToUtf16(text::EnvironmentLanguage()) + u"/theme.xml");
    return FileExists(localised) ? localised : MakeProgramPath(u"/theme.xml");
}

std::u16string AspectClassFor(int width, int height) {
    if (height == 0) {
        return u"16:9";  // no ordered ratio
    }
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    // The 4:3 class spans ratios from about 1.133 to 1.533: 1280x1024 gives 1.25 and falls inside,
    // 1366x768 gives 1.78 and falls outside.
    return std::fabs(ratio - 1.3333333333333333) < 0.2 ? u"4:3" : u"16:9";
}

int FindThemeImage(std::u16string_view themeFilePath, std::u16string_view aspectClass,
                   std::u16string_view themeName, std::u16string_view key, std::u16string& path) {
    XmlReader reader;
    if (!EnterSectionList(reader, themeFilePath, aspectClass, u"themeList") ||
        !FindNamedChild(reader, u"theme", themeName)) {
        return kResultSkinMissing;
    }
    // A theme without this attribute is no error: the text is empty, the path becomes the program
    // folder itself and the result is still kResultOk.
    std::u16string relative = reader.GetChildAttribute(key);
    // Skins written for the original platform separate folders with backslashes.
    std::replace(relative.begin(), relative.end(), u'\\', u'/');
    path = MakeProgramPath(relative);
    return kResultOk;
}

int FindPicture(std::u16string_view themeFilePath, std::u16string_view aspectClass,
                std::u16string_view pictureName, SkinPicture& picture) {
    XmlReader reader;
    if (!EnterSectionList(reader, themeFilePath, aspectClass, u"picList") ||
        !FindNamedChild(reader, u"pic", pictureName)) {
        return kResultSkinMissing;
    }
    const int left = ReadInt(reader.GetChildAttribute(u"posL"));
    const int top = ReadInt(reader.GetChildAttribute(u"posT"));
    const int width = ReadInt(reader.GetChildAttribute(u"width"));
    const int height = ReadInt(reader.GetChildAttribute(u"height"));
    // A negative width is kept, so the right edge can lie before the left one: left 12 and width
    // -5 give right 7.
    picture.rect = SkinRect{left, top, SaturatingAdd(left, width), SaturatingAdd(top, height)};
    picture.numPic = ReadInt(reader.GetChildAttribute(u"numPic"));
    return kResultOk;
}

int FindScreenPicture(std::u16string_view themeFilePath, std::u16string_view aspectClass,
                      std::u16string_view pictureName, SkinPicture& picture) {
    // Filled apart from the caller's picture, so a miss leaves that untouched and raw theme values
    // do not reach it.
    SkinPicture found;
    if (FindPicture(themeFilePath, aspectClass, pictureName, found) != kResultOk)
        return kResultSkinMissing;
    picture.rect = ClampToScreen(found.rect, GetScreenSize());
    picture.numPic = std::clamp(found.numPic, 0, kMaxPictureFrames);
    return kResultOk;
}

}  // namespace ThemeCatalog

SkinRect ClampToScreen(const SkinRect& rect, const ScreenSize& screen) {
    const auto clamp = [](int value, int extent) {
        // At least 1 keeps the lower bound below the upper, which std::clamp requires, even for an
        // extent of zero or less. A 1280-pixel width allows -5120 to 5120.
        const int64_t span = kScreenSpans * std::max<int64_t>(extent, 1);
        return static_cast<int>(std::clamp<int64_t>(value, -span, span));
    };
    return SkinRect{clamp(rect.left, screen.width), clamp(rect.top, screen.height),
                    clamp(rect.right, screen.width), clamp(rect.bottom, screen.height)};
}

std::u16string MakeProgramPath(std::u16string_view relativePath) {
    std::u16string path = ThemeCatalog::GetProgramFolder();
    path += relativePath;
    return path;
}

bool FileExists(std::u16string_view path) {
    const std::string file = Utf16ToUtf8(path);
    struct stat info {};
    // c_str() ends at the first NUL for stat, so a path containing one would be judged by its
    // shorter front part; such a path counts as missing.
    return file.find('\0') == std::string::npos && ::stat(file.c_str(), &info) == 0;
}

std::u16string ResultCodeText(int code) {
    // Covers kResultConfigIncomplete and kResultSkinMissing; kResultEngineNotStarted lies outside
    // and gets the general text.
    if (code >= -1018 && code <= -1015) {
        return text::Translate(u"加载配置文件失败");
    }
    return text::Translate(u"无法确认失败信息");
}
