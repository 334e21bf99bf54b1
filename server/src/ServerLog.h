// nexlo-server's lines: each with a priority. When the journal reads a stream (JOURNAL_STREAM
// names its device and inode) a line is "<N>text", which the journal stores as priority N with
// its own time and the unit's name; on a terminal or in a file it keeps the program's name (and
// the packet lines their UTC time stamp). Errors and warnings go to standard error, the rest to
// standard output.
#pragma once

#include <string>
#include <string_view>

namespace nexlo::server {

// syslog's numbers, as the journal's "<N>" prefix and `journalctl -p` use them.
enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

class ServerLog {
public:
    // Which of standard output and standard error the journal reads, from JOURNAL_STREAM.
    static ServerLog FromEnvironment();
    ServerLog(bool outputToJournal, bool errorsToJournal)
        : m_outputToJournal(outputToJournal), m_errorsToJournal(errorsToJournal) {}

    // A line about the server ("listening on ...", "reload refused ...").
    void write(LogPriority priority, std::string_view text) const;
    // A line about a moment of the service (the registry's state), stamped on a terminal.
    void writeEvent(LogPriority priority, std::string_view text) const;
    // A line about one answered packet (--log): on a terminal its stamp, without the name.
    void writePacket(std::string_view text) const;

    // The text of a line as it is written (without the newline): on a terminal `stamp` (when
    // not empty) and, when `named`, the program's name before `text`.
    static std::string Format(LogPriority priority, std::string_view text, bool toJournal,
                              std::string_view stamp, bool named = true);

private:
    bool m_outputToJournal = false;
    bool m_errorsToJournal = false;
};

// True when JOURNAL_STREAM ("DEVICE:INODE") names the file open as descriptor `fd`.
bool IsJournalStream(const char* journalStream, int fd);

}  // namespace nexlo::server
