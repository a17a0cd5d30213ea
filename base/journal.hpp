#pragma once
// Standard error as systemd's journal reads it. When the service runs as a unit, systemd connects
// standard error to the journal and names that connection in JOURNAL_STREAM ("DEVICE:INODE"). The
// journal takes each line as an entry of its own and keeps a terminal's colour sequences as bytes, so
// there every line goes with its priority in front ("<3>", as sd-daemon(3) has it) and without them.
// Anywhere else (a terminal, a file, a pipe) the bytes go exactly as they are.

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tally::base {

// The syslog priorities the journal reads from a line's "<N>".
enum class log_priority { error = 3, warning = 4 };

// Whether `journal_stream` (JOURNAL_STREAM's value, or nullptr) names the open file `fd`: the device
// and inode numbers in decimal, split by a colon, of that very file. A value that does not parse names
// nothing: a child whose standard error was redirected inherits the variable but not the stream.
bool names_stream(const char* journal_stream, int fd);

// Whether standard error is the journal: decided once, from JOURNAL_STREAM and standard error as they
// are at the first call. Thread-safe.
bool stderr_is_journal();

// `entry` as the journal should have it: every line (up to each line feed, and a last one without)
// with "<N>" in front, with the terminal's control sequences (ESC '[' ... final byte) and a carriage
// return at its end left out; lines that are then empty are left out too, since they would only be
// empty entries.
std::string journal_form(std::string_view entry, log_priority priority);

// Writes `entry` to standard error in one write (base::write_all): in journal_form() when standard
// error is the journal, else as it is. Gives the errno of a failed write.
base::expected<void, int> write_log_entry(std::string_view entry, log_priority priority);

}  // namespace tally::base
