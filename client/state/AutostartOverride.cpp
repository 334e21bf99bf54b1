/*
 * Keeps the user's start-at-logon choice in a key file that desktops read as well. Writing "off"
 * builds the whole entry in memory and puts it in place in one atomic replacement, while writing
 * "on" deletes the file. Reading looks at two boolean keys, either of which can say off. Both take
 * an empty file name as "no override" and return false.
 */
#include "client/state/AutostartOverride.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/text/Utf.h"
#include "client/state/IniProfile.h"

namespace {

constexpr char kGroup[] = "Desktop Entry";

// Quoted as the desktop entry Exec key wants it: inside double quotes, ", `, $ and \ escaped.
std::string QuotedExecArgument(const std::string& path) {
    // The path /opt/a$b becomes "/opt/a\$b" with its quotes. g_key_file_set_string then doubles
    // the backslash as key-file escaping, a second layer that the parser undoes.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A boolean key that is present and says `value`; an absent or malformed key says nothing.
bool KeyIs(GKeyFile* entry, const char* key, bool value) {
    GError* error = nullptr;
    const gboolean read = g_key_file_get_boolean(entry, kGroup, key, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    return (read != FALSE) == value;
}

}  // namespace

std::u16string DefaultAutostartFolder() {
    // A relative or empty value is ignored, so XDG_CONFIG_HOME=conf falls through to HOME.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return Utf8ToUtf16(config) + u"/autostart";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return Utf8ToUtf16(home) + u"/.config/autostart";
    return {};
}

bool AutostartOverrideSaysOff(std::u16string_view file) {
    if (file.empty())
        return false;
    GKeyFile* entry = g_key_file_new();
    const std::string path = Utf16ToUtf8(file);
    const bool loaded = g_key_file_load_from_file(entry, path.c_str(), G_KEY_FILE_NONE, nullptr);
    const bool off = loaded && (KeyIs(entry, "Hidden", true) ||
                                KeyIs(entry, "X-GNOME-Autostart-enabled", false));
    g_key_file_free(entry);
    return off;
}

bool WriteAutostartOverride(std::u16string_view file, bool on, std::u16string_view program) {
    if (file.empty())
        return false;
    const std::filesystem::path path(Utf16ToUtf8(file));
    std::error_code ec;
    if (on) {
        // Removing a file that does not exist sets no error, so switching on twice succeeds both
        // times.
        std::filesystem::remove(path, ec);
        return !ec;
    }
    std::filesystem::create_directories(path.parent_path(), ec);
    GKeyFile* entry = g_key_file_new();
    g_key_file_set_string(entry, kGroup, "Type", "Application");
    g_key_file_set_string(entry, kGroup, "Name", "Zelvo");
    g_key_file_set_string(entry, kGroup, "Exec",
                          (QuotedExecArgument(Utf16ToUtf8(program)) + " 1").c_str());
    g_key_file_set_boolean(entry, kGroup, "Hidden", TRUE);
    gsize size = 0;
    gchar* data = g_key_file_to_data(entry, &size, nullptr);
    // The size goes along with the pointer, and the buffer stays GLib's until g_free, so the
    // replacement must finish before it.
    const bool written = data && ini::ReplaceFileAtomically(file, std::string_view(data, size));
    g_free(data);
    g_key_file_free(entry);
    return written;
}
