#pragma once
// A stack trace for the recovery report: captured where a failure is raised, turned into text only
// when a report is written, so raising stays cheap and a failure that is never reported costs no
// symbol lookups.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tally::shell {

// One frame as resolved: the source file as recorded when the program was built, its line, the
// code address, and the demangled function name. A function inlined into another gets a frame of
// its own, with the same address as the frame it was inlined into.
struct trace_frame {
    std::string file;        // empty when the frame has no debug information (libc, thread start)
    std::size_t line = 0;
    std::uintptr_t address = 0;
    std::string function;    // demangled, e.g. "tally::shell::context::next()"; empty when unknown
};

class trace {
public:
    trace() = default;

    // The frames from the caller of capture() outward, `skip` more dropped at the inner end.
    // Records addresses only; never throws.
    static trace capture(std::size_t skip = 0);
    // A trace of given frames (already resolved), e.g. one whose source files are gone.
    static trace from_frames(std::vector<trace_frame> frames);

    bool empty() const { return addresses_.empty() && frames_.empty(); }

    // The frames with file, line and function looked up in the program's debug information.
    // Thread-safe (lookups are serialised inside).
    std::vector<trace_frame> frames() const;

    // One entry per frame, innermost first:
    //   "<file>:<line> (0x<address>)\n"       address in lower-case hex, as captured
    //   "\t<function>: <source line>\n"       only when <file> can be read now
    // <function> is short_function_name() of the frame's function ("???" when unknown), and the
    // source line is trimmed of blanks, or "???" when the file has no such line. A frame without
    // debug information is kept, as "???:0 (0x...)" with no second line, so the chain of callers
    // is never silently cut. Each source file is read at most once per call.
    std::string format() const;

private:
    std::vector<std::uintptr_t> addresses_;  // captured return addresses, resolved lazily
    std::vector<trace_frame> frames_;        // given frames (from_frames)
};

// Formats resolved frames as trace::format() does.
std::string format_frames(const std::vector<trace_frame>& frames);

// A demangled function name without its namespaces, template arguments, return type, parameter
// list and qualifiers, keeping the classes and enclosing functions it sits in:
//   "tally::main::getTasks(tally::shell::context&)"   -> "getTasks"
//   "tally::shell::context::next()"                   -> "context::next"
//   "f(int)::{lambda()#1}::operator()() const"        -> "f::{lambda()#1}::operator()"
// Namespaces are told from classes by name: this program's own (tally and its layers), the
// standard library's, Boost's, GoogleTest's and anonymous ones; the last part is always kept.
std::string short_function_name(std::string_view demangled);

}  // namespace tally::shell
