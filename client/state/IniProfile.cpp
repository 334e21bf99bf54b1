/*
 * Reads and edits INI text while leaving everything it does not change byte for byte as it was.
 * SplitLines records each line's offsets in the content and Locate picks the section and key;
 * FindValue cuts the value out at those offsets, and SetValue splices new text in there. The file
 * functions wrap these: a write reads the whole file, edits the text in memory and replaces the
 * file atomically. Lookup and editing share the same parser, so a write changes the line that a
 * read would find.
 */
#include "client/state/IniProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/files/AtomicReplace.h"
#include "base/files/RegularFile.h"
#include "base/text/AsciiCase.h"
#include "base/text/Utf.h"

namespace ini {
namespace {

// Atomic, so one thread can set or clear the hook while another is writing a file. Null means that
// steps are not reported.
std::atomic<DiskStepHook> g_diskStepHook{nullptr};

void DiskStep(const char* step) {
    // Loaded once, so the pointer tested is the one called even if the hook is cleared in between.
    if (DiskStepHook hook = g_diskStepHook.load())
        hook(step);
}

// Line breaks are not listed because SplitLines has already cut them off.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Names are compared as UTF-8 bytes with ASCII letters folded: exact for everything else.
bool NamesEqual(std::string_view a, std::string_view b) {
    return EqualsIgnoringAsciiCase(a, b);
}

enum class LineKind { kOther, kSection, kKey };

// One physical line: [begin, end) without its terminator, next = start of the following line.
// For a section `name` is its trimmed name; for a key its trimmed key, with `eq` the offset of
// the first "=" in the whole content (npos when the line has none).
struct Line {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
    LineKind kind = LineKind::kOther;
    std::string_view name;
    std::size_t eq = std::string_view::npos;
    bool blank = true;
};

// A UTF-8 byte order mark is skipped; otherwise it would stick to the first line and a leading
// "[Section]" would be taken for a key.
std::size_t BodyStart(std::string_view content) {
    return content.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    // Positions keep counting from the start of the content, mark included, so SetValue can copy
    // the text before an edit without losing the mark.
    std::size_t pos = BodyStart(content);
    while (pos < content.size()) {
        Line line;
        line.begin = pos;
        std::size_t end = pos;
        while (end < content.size() && content[end] != '\n' && content[end] != '\r')
            ++end;
        line.end = end;
        if (end < content.size()) {
            // CR LF counts as one line break, while a lone CR or LF also ends a line. Without this
            // test each CR LF would yield an extra empty line.
            const bool crlf =
                content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n';
            line.next = end + (crlf ? 2 : 1);
        } else {
            line.next = end;
        }
        const std::string_view text = content.substr(line.begin, line.end - line.begin);
        const std::string_view trimmed = Trim(text);
        line.blank = trimmed.empty();
        // A line that opens with "[" but has no "]" is not a section and is handled as a key line.
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.find(']') != trimmed.npos) {
            // The last "]" closes the name, and text after it is ignored: "[A] note" is the
            // section "A".
            const std::size_t close = trimmed.rfind(']');
            line.kind = LineKind::kSection;
            line.name = Trim(trimmed.substr(1, close - 1));
        } else if (!trimmed.empty() && trimmed.front() != ';') {
            line.kind = LineKind::kKey;
            // Only the first "=" separates, so "a=b=c" is the key "a" with the value "b=c".
            const std::size_t eq = text.find('=');
            if (eq == text.npos) {
                line.name = trimmed;
            } else {
                line.name = Trim(text.substr(0, eq));
                line.eq = line.begin + eq;
            }
        }
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

// Where [section] key lives: the index of the first section line of that name (npos when
// missing), of the first matching key line inside it (npos when missing), and of the last
// non-blank line of that section (the section line itself when it is empty).
struct Location {
    std::size_t section = std::string_view::npos;
    std::size_t key = std::string_view::npos;
    std::size_t lastInSection = std::string_view::npos;
};

// Only the first section of the given name is searched. A second section with the same name is
// never reached, and of duplicate keys the first one counts.
Location Locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location at;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (at.section == std::string_view::npos) {
            if (line.kind == LineKind::kSection && NamesEqual(line.name, section)) {
                at.section = i;
                // Starts at the heading itself, so a key added to an empty section lands directly
                // below it.
                at.lastInSection = i;
            }
            continue;
        }
        if (line.kind == LineKind::kSection)
            break;
        // A new key goes after the section's last key or comment, before its trailing blanks.
        if (!line.blank)
            at.lastInSection = i;
        if (line.kind == LineKind::kKey && at.key == std::string_view::npos &&
            NamesEqual(line.name, key)) {
            at.key = i;
        }
    }
    return at;
}

bool HasLineBreakOrNul(std::u16string_view s) {
    for (char16_t c : s) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return true;
    }
    return false;
}

bool HasSurroundingBlank(std::u16string_view s) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f'; };
    return !s.empty() && (blank(s.front()) || blank(s.back()));
}

// Missing and unreadable are kept apart for the sake of writing: a missing file may be created,
// but one that exists and cannot be read must not be replaced by nearly empty text.
enum class ReadResult { kOk, kMissing, kError };

ReadResult ReadWholeFile(std::u16string_view path, std::string& out, bool followLinks) {
    const std::string native = Utf16ToUtf8(path);
    const files::ReadResult read =
        files::ReadRegularFile(native, static_cast<std::int64_t>(kMaxFileBytes), followLinks, out);
    if (read == files::ReadResult::kOk)
        return ReadResult::kOk;
    if (read == files::ReadResult::kMissing)
        return ReadResult::kMissing;
    std::fprintf(stderr, "The settings file %s is not read: it is %s\n", native.c_str(),
                 files::ReadResultText(read));
    return ReadResult::kError;
}

}  // namespace

std::optional<std::string> FindValue(std::string_view content, std::u16string_view section,
                                     std::u16string_view key) {
    const std::vector<Line> lines = SplitLines(content);
    const Location at = Locate(lines, Utf16ToUtf8(section), Utf16ToUtf8(key));
    if (at.key == std::string_view::npos)
        return std::nullopt;
    const Line& line = lines[at.key];
    // A key line without "=" has no value and is reported as missing, although SetValue will reuse
    // that line.
    if (line.eq == std::string_view::npos)
        return std::nullopt;
    std::string_view value = Trim(content.substr(line.eq + 1, line.end - line.eq - 1));
    // The value ends at the first NUL byte. The cut comes after trimming, so blanks just before
    // the NUL stay.
    const std::size_t nul = value.find('\0');
    if (nul != value.npos)
        value = value.substr(0, nul);
    // One matching pair of quotes is removed, which lets a value keep its outer blanks: "' a '" in
    // single quotes gives " a ". The size test keeps a lone quote character from being treated as
    // a pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// Accepts only names that the parser would read back as the same names. The key "a=b", for
// instance, would come back as the key "a", and a line break in the value would start a new line
// of its own.
bool IsWritable(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    if (section.empty() || key.empty())
        return false;
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) {
        return false;
    }
    if (section.find(u']') != section.npos || key.find(u'=') != key.npos)
        return false;
    // A key line beginning with ";" would be read as a comment, and one beginning with "[" could
    // be read as a section.
    if (key.front() == u'[' || key.front() == u';')
        return false;
    return !HasSurroundingBlank(section) && !HasSurroundingBlank(key);
}

// Returns the complete new text, or nothing when the names or value cannot be written. There are
// three cases: the key exists, only its section exists, or neither does.
std::optional<std::string> SetValue(std::string_view content, std::u16string_view section,
                                    std::u16string_view key, std::u16string_view value) {
    if (!IsWritable(section, key, value))
        return std::nullopt;
    const std::string sectionUtf8 = Utf16ToUtf8(section);
    const std::string keyUtf8 = Utf16ToUtf8(key);
    const std::string valueUtf8 = Utf16ToUtf8(value);
    // One CR LF anywhere makes added lines end in CR LF; empty content gets LF.
    const std::string eol = content.find("\r\n") != content.npos ? "\r\n" : "\n";

    const std::vector<Line> lines = SplitLines(content);
    const Location at = Locate(lines, sectionUtf8, keyUtf8);
    std::string out;
    out.reserve(content.size() + keyUtf8.size() + valueUtf8.size() + sectionUtf8.size() + 8);

    if (at.key != std::string_view::npos) {
        const Line& line = lines[at.key];
        if (line.eq != std::string_view::npos) {
            // Everything up to and including "=" is kept, and the rest of the line is replaced. "k
            // = 1" set to 2 becomes "k =2", so blanks after the "=" go with the old value.
            out.append(content.substr(0, line.eq + 1));
        } else {
            // The key has no "=" yet, so its trailing blanks are dropped and one is added: "  k  "
            // becomes "  k=v" with its indentation kept.
            std::string_view text = content.substr(0, line.end);
            while (!text.empty() && IsBlank(text.back()))
                text.remove_suffix(1);
            out.append(text);
            out.push_back('=');
        }
        out.append(valueUtf8);
        // Starts at the old line's end, so its own line break is carried over unchanged.
        out.append(content.substr(line.end));
        return out;
    }

    if (at.section != std::string_view::npos) {
        // Adding y=2 to the "x=1" section of "[A]", "x=1", blank line, "[B]" puts it right after
        // "x=1". The blank line still separates the two sections.
        const Line& last = lines[at.lastInSection];
        out.append(content.substr(0, last.end));
        out.append(eol);
        out.append(keyUtf8).append("=").append(valueUtf8);
        // Equal offsets mean that the last line has no line break. Otherwise the remaining text
        // already begins with one, which then ends the new line.
        if (last.next == last.end) {
            out.append(eol);  // the section ended the file without a line break
        } else {
            out.append(content.substr(last.end));
        }
        return out;
    }

    out.append(content);
    // Without this break the new heading would be joined to an unterminated last line and not be
    // recognised.
    if (!out.empty() && out.back() != '\n' && out.back() != '\r')
        out.append(eol);
    out.append("[").append(sectionUtf8).append("]").append(eol);
    out.append(keyUtf8).append("=").append(valueUtf8).append(eol);
    return out;
}

std::optional<std::string> ReadFileBytes(std::u16string_view path, bool followLinks) {
    std::string content;
    if (ReadWholeFile(path, content, followLinks) != ReadResult::kOk)
        return std::nullopt;
    return content;
}

bool ReplaceFileAtomically(std::u16string_view path, std::string_view content) {
    // Hidden temporaries ".<name>.tmp-<pid>-…" that RemoveStaleTemporaries recognises; a
    // folder, FIFO or device under the target's name is left alone.
    files::ReplaceOptions options;
    options.temp.hidden = true;
    // The replacement is a new file, so the existing target's permissions have to be carried over
    // to it.
    options.keepTargetMode = true;
    options.refuseNonRegular = true;
    options.onStep = DiskStep;
    return files::ReplaceFileAtomically(Utf16ToUtf8(path), content, options) ==
           files::ReplaceResult::kOk;
}

void SetDiskStepHook(DiskStepHook hook) {
    g_diskStepHook.store(hook);
}

std::optional<std::u16string> ReadProfileString(std::u16string_view path,
                                                std::u16string_view section,
                                                std::u16string_view key, bool followLinks) {
    std::string content;
    // A missing file, an unreadable one and a missing key all give nullopt, but a key with nothing
    // after "=" gives an empty string.
    if (ReadWholeFile(path, content, followLinks) != ReadResult::kOk)
        return std::nullopt;
    std::optional<std::string> value = FindValue(content, section, key);
    if (!value)
        return std::nullopt;
    return Utf8ToUtf16(*value);
}

bool WriteProfileString(std::u16string_view path, std::u16string_view section,
                        std::u16string_view key, std::u16string_view value, bool followLinks) {
    // Checked before the file is read, so names or values that cannot be written cause no disk
    // access.
    if (!IsWritable(section, key, value))
        return false;
    std::string content;
    const ReadResult read = ReadWholeFile(path, content, followLinks);
    // Stops here so that a file that is too large or otherwise unreadable keeps its contents.
    if (read == ReadResult::kError)
        return false;
    if (read == ReadResult::kMissing)
        content.clear();
    std::optional<std::string> updated = SetValue(content, section, key, value);
    // The file is rewritten even when the value is unchanged, and false means either that the edit
    // was refused or that the replacement failed.
    return updated && ReplaceFileAtomically(path, *updated);
}

}  // namespace ini
