// The theme catalogue: the process-wide folders and screen facts, and the lookups of skin
// pictures and their image files in theme.xml. Both programs use it on their user-interface
// thread; ThemeCatalog::Initialise writes the values once, everything afterwards only reads.
// Every lookup parses theme.xml anew; nothing of the file is kept.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Result codes shared by the windows that set themselves up from the skin.
inline constexpr int kResultOk = 0;
inline constexpr int kResultEngineNotStarted = -1001;
inline constexpr int kResultConfigIncomplete = -1016;
inline constexpr int kResultSkinMissing = -1018;

// Size of the primary screen in pixels.
struct ScreenSize {
    int width = 0;
    int height = 0;
};

// Where a skin picture goes: right = left + width, bottom = top + height.
struct SkinRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Answer of ThemeCatalog::FindPicture: the place of a picture and how many equally sized
// frames its image holds side by side.
struct SkinPicture {
    SkinRect rect;
    int numPic = 0;
};

// `rect` with its horizontal coordinates clamped to within kScreenSpans screen widths of the
// screen's origin and its vertical ones to as many screen heights, computed in 64-bit
// arithmetic. A skin somewhat larger than the screen keeps its layout (a shortened main window,
// a prompt centred over the edges); no value can make a window's sums overflow.
inline constexpr int kScreenSpans = 4;
SkinRect ClampToScreen(const SkinRect& rect, const ScreenSize& screen);

namespace ThemeCatalog {

// Computes the program, user data and shared data folders (creating the last two), reads the
// screen size from the screen-size source and derives the aspect class. Returns 0.
// Folders honour ZELVO_PROGRAM_DIR, ZELVO_LOCAL_APPDATA (else XDG_DATA_HOME, else
// ~/.local/share), ZELVO_COMMON_DOCUMENTS and ZELVO_COMMON_APPDATA. The two "all users"
// folders are this user's own unless those variables name others: the local application data
// folder + "/zelvo/documents" and + "/zelvo/appdata".
int Initialise();

// The all-users application data folder (the base of generation 5's shared data folder), as
// Initialise computes it; not created.
std::u16string GetAllUsersAppDataFolder();

// The screen-size source that Initialise asks; the window framework installs the real one,
// tests install any size. Without one the screen counts as 1280x800. An empty function
// restores that default.
void SetScreenSizeSource(std::function<ScreenSize()> source);

// Replaces the program folder (no trailing "/"), e.g. for a test with its own theme.xml.
// Initialise recomputes it, so call this afterwards.
void SetProgramFolder(std::u16string folder);

const std::u16string& GetProgramFolder();
const std::u16string& GetUserDataFolder();
const std::u16string& GetSharedDataFolder();
ScreenSize GetScreenSize();
const std::u16string& GetAspectClass();
std::u16string GetDefaultThemeName();
// The skin of the environment's language (text::EnvironmentLanguage, the choice the interface
// texts follow): program folder + "/skin/<language>/theme.xml" when that file exists, else
// program folder + "/theme.xml" (a folder with one skin for every language, or one installed
// before the skins had languages).
std::u16string GetThemeFilePath();

// "4:3" when width / height lies within 0.2 of 4/3, else "16:9".
std::u16string AspectClassFor(int width, int height);

// 0 and the full path of the file that the theme's attribute `key` names; kResultSkinMissing
// (path untouched) when the file, the aspect class, the themeList or the theme is missing.
int FindThemeImage(std::u16string_view themeFilePath, std::u16string_view aspectClass,
                   std::u16string_view themeName, std::u16string_view key, std::u16string& path);

// 0 with the picture's rectangle and frame count; kResultSkinMissing (picture untouched) when
// the file, the aspect class, the picList or the picture is missing.
int FindPicture(std::u16string_view themeFilePath, std::u16string_view aspectClass,
                std::u16string_view pictureName, SkinPicture& picture);

// The frame counts a layout accepts from a theme; more are cut to this.
inline constexpr int kMaxPictureFrames = 256;

// FindPicture for a layout: the rectangle clamped to the screen (ClampToScreen) and the frame
// count to 0..kMaxPictureFrames, so the sums and products a window makes of them cannot overflow
// whatever the theme says.
int FindScreenPicture(std::u16string_view themeFilePath, std::u16string_view aspectClass,
                      std::u16string_view pictureName, SkinPicture& picture);

}  // namespace ThemeCatalog

// Program folder followed by `relativePath` (which begins with "/").
std::u16string MakeProgramPath(std::u16string_view relativePath);
// True when the path names an existing file or folder.
bool FileExists(std::u16string_view path);
// The message shown for a result code.
std::u16string ResultCodeText(int code);
