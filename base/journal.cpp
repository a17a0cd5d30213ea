/*
 * Sends log entries to standard error, reshaped when the journal reads them. write_log_entry asks
 * stderr_is_journal, which compares the device and inode in JOURNAL_STREAM with those fstat
 * reports. Only on a match does the entry pass through journal_form; either way it leaves in a
 * single write_all call.
 */
#include "base/journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "base/write_all.hpp"

namespace tally::base {
namespace {

constexpr char escape = '\x1b';

// An unsigned decimal number filling `text` exactly.
bool parse_number(std::string_view text, unsigned long long& out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "12x"; a number too large sets ec.
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool names_stream(const char* journal_stream, int fd) {
    if (journal_stream == nullptr) return false;
    const std::string_view value(journal_stream);
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned long long device = 0, inode = 0;
    if (!parse_number(value.substr(0, colon), device) || !parse_number(value.substr(colon + 1), inode)) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    return static_cast<unsigned long long>(info.st_dev) == device && static_cast<unsigned long long>(info.st_ino) == inode;
}

bool stderr_is_journal() {
    // A static local is initialised once even when threads race here, so a later redirection of
    // standard error goes unnoticed.
    static const bool journal = names_stream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
    return journal;
}

std::string journal_form(std::string_view entry, log_priority priority) {
    const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
    std::string out;
    out.reserve(entry.size() + entry.size() / 16);
    while (!entry.empty()) {
        const std::size_t end = entry.find('\n');
        std::string_view line = entry.substr(0, end);
        entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == escape && i + 1 < line.size() && line[i + 1] == '[') {
                // a control sequence: parameters and intermediates up to its final byte (0x40 to 0x7e)
                std::size_t j = i + 2;
                while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7e)) ++j;
                // The loop's ++i then steps past the final byte: after ESC "[31m" the next byte
                // looked at follows the m. Without a final byte j is the line's size, and the rest
                // of the line is dropped.
                i = j;
                continue;
            }
            text += line[i];
        }
        // Looked for only after the sequences are gone, so a carriage return that stood before a
        // closing colour reset is found too.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty()) continue;
        out += prefix;
        out += text;
        out += '\n';
    }
    return out;
}

base::expected<void, int> write_log_entry(std::string_view entry, log_priority priority) {
    if (stderr_is_journal()) return write_all(STDERR_FILENO, journal_form(entry, priority));
    return write_all(STDERR_FILENO, entry);
}

}  // namespace tally::base
