/*
 * Builds the server's text lines and writes them to standard output or standard error.
 * FromEnvironment decides once for each stream whether the journal reads it, and the write methods
 * use those two answers to pick a line's form. They choose the stream from the priority, have
 * Format assemble the text and pass it to WriteLine.
 */
#include "server/src/ServerLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace nexlo::server {

namespace {

constexpr std::string_view kProgram = "nexlo-server: ";

bool IsErrorPriority(LogPriority priority) {
    return priority == LogPriority::Error || priority == LogPriority::Warning;
}

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // The stamp takes 20 characters and a NUL, so 32 bytes suffice; a longer format needs a larger
    // buffer, since strftime leaves the contents unspecified when they do not fit.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void WriteLine(bool toErrors, const std::string& line) {
    std::FILE* stream = toErrors ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    // Standard output into a file or pipe is fully buffered, so without the flush lines would
    // appear late.
    std::fflush(stream);
}

}  // namespace

bool IsJournalStream(const char* journalStream, int fd) {
    if (journalStream == nullptr)
        return false;
    uintmax_t device = 0;
    uintmax_t inode = 0;
    char rest = 0;
    // The trailing %c detects leftovers: "8:1234" converts two fields and passes, "8:1234x"
    // converts three and "8" one, and both are refused.
    if (std::sscanf(journalStream, "%ju:%ju%c", &device, &inode, &rest) != 2)
        return false;
    struct stat info {};
    // A child inherits the variable even when its streams were redirected, hence the comparison
    // with the descriptor's real file.
    return ::fstat(fd, &info) == 0 && static_cast<uintmax_t>(info.st_dev) == device &&
           static_cast<uintmax_t>(info.st_ino) == inode;
}

ServerLog ServerLog::FromEnvironment() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    return ServerLog(IsJournalStream(stream, STDOUT_FILENO),
                     IsJournalStream(stream, STDERR_FILENO));
}

std::string ServerLog::Format(LogPriority priority, std::string_view text, bool toJournal,
                              std::string_view stamp, bool named) {
    std::string line;
    if (toJournal) {
        line = "<" + std::to_string(static_cast<int>(priority)) + ">";
    } else {
        if (!stamp.empty())
            line.append(stamp).push_back(' ');
        if (named)
            line.append(kProgram);
    }
    line.append(text);
    return line;
}

void ServerLog::write(LogPriority priority, std::string_view text) const {
    const bool toErrors = IsErrorPriority(priority);
    WriteLine(toErrors,
              Format(priority, text, toErrors ? m_errorsToJournal : m_outputToJournal, {}));
}

void ServerLog::writeEvent(LogPriority priority, std::string_view text) const {
    const bool toErrors = IsErrorPriority(priority);
    const bool toJournal = toErrors ? m_errorsToJournal : m_outputToJournal;
    // The conditional yields a temporary std::string that lives until WriteLine returns; kept in a
    // string_view variable instead, the stamp would dangle.
    WriteLine(toErrors, Format(priority, text, toJournal, toJournal ? "" : Timestamp()));
}

void ServerLog::writePacket(std::string_view text) const {
    WriteLine(false, Format(LogPriority::Debug, text, m_outputToJournal,
                            m_outputToJournal ? "" : Timestamp(), false));
}

}  // namespace nexlo::server
