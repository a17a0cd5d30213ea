#include "shell/trace.hpp"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace/stacktrace.hpp>

// libbacktrace ships with gcc, outside the compiler's default include path (and outside clang's
// altogether), so the build hands over its full path; without it the lookups go through Boost's
// frame API, which shows no inlined frames.
#ifdef TALLY_BACKTRACE_HEADER
#include TALLY_BACKTRACE_HEADER
#endif

namespace tally::shell {
namespace {

// Deep enough for any request's chain; a runaway recursion should not make the report huge.
constexpr std::size_t max_frames = 128;

#ifdef TALLY_BACKTRACE_HEADER
// One lookup state for the process, used under this lock only: a state per thread would parse the
// debug information again on every connection's thread and never give the memory back.
std::mutex lookup_mutex;

void ignore_error(void*, const char*, int) {}

backtrace_state* lookup_state() {
    static backtrace_state* state = backtrace_create_state(nullptr, 0, ignore_error, nullptr);
    return state;
}

struct lookup {
    std::vector<trace_frame>* out;
    std::uintptr_t address;
};

int on_location(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto& l = *static_cast<lookup*>(data);
    trace_frame f;
    f.address = l.address;
    if (file != nullptr) f.file = file;
    if (line > 0) f.line = static_cast<std::size_t>(line);
    if (function != nullptr) f.function = function;  // demangled once the frame is complete
    l.out->push_back(std::move(f));
    return 0;
}

void on_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
    if (name != nullptr) *static_cast<std::string*>(data) = name;
}

void resolve(std::uintptr_t address, std::vector<trace_frame>& out) {
    backtrace_state* state = lookup_state();
    // a return address points after the call; the call itself is the line worth showing
    const std::uintptr_t pc = address - 1;
    const std::size_t first = out.size();
    lookup l{&out, address};
    if (state != nullptr) backtrace_pcinfo(state, pc, on_location, ignore_error, &l);
    if (out.size() == first) out.push_back(trace_frame{{}, 0, address, {}});
    // The debug information often names a function by its bare name ("TestBody" for a member);
    // the symbol table holds the full mangled name of the function the address lies in, which is
    // the outermost of the frames found. Inlined frames keep the name the debug information gives.
    trace_frame& outer = out.back();
    if (!outer.function.starts_with("_Z") && state != nullptr) {
        std::string symbol;
        backtrace_syminfo(state, pc, on_symbol, ignore_error, &symbol);
        if (!symbol.empty()) outer.function = std::move(symbol);
    }
    for (std::size_t i = first; i < out.size(); ++i)
        if (!out[i].function.empty()) out[i].function = boost::core::demangle(out[i].function.c_str());
}
#else
std::mutex lookup_mutex;

void resolve(std::uintptr_t address, std::vector<trace_frame>& out) {
    const boost::stacktrace::frame f(reinterpret_cast<const void*>(address - 1));
    out.push_back(trace_frame{f.source_file(), f.source_line(), address, f.name()});
}
#endif

std::optional<std::vector<std::string>> read_lines(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            ::close(fd);  // e.g. a directory
            return std::nullopt;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string_view trim_blanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool is_ident(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool is_namespace(std::string_view part) {
    static constexpr std::string_view known[] = {
        "tally",  "shell",     "http",    "json",     "store",   "tmpl",     "main",
        "std",    "__cxx11",   "__1",     "__gnu_cxx", "__detail", "boost",  "asio",
        "beast",  "detail",    "testing", "internal", "core"};
    if (part.empty()) return true;
    for (auto k : known)
        if (part == k) return true;
    return false;
}

// The top level of a demangled name: runs of plain text and the bracketed groups between them.
// An operator's name ("operator()", "operator<<", "operator new") is plain text even though it
// holds brackets, so it never opens a group.
struct piece {
    char open;              // 0 for plain text, 'o' for an operator's name, else '(', '<', '[' or '{'
    std::string_view text;  // for a group, including its brackets
};

std::size_t operator_name_end(std::string_view s, std::size_t i) {
    // s[i..] starts with the word "operator"
    std::size_t k = i + 8;
    while (k < s.size() && s[k] == ' ') ++k;
    if (k >= s.size()) return k;
    const std::string_view rest = s.substr(k);
    if (rest.starts_with("()") || rest.starts_with("[]")) return k + 2;
    constexpr std::string_view symbols = "+-*/%^&|~!=<>,";
    if (symbols.find(s[k]) != std::string_view::npos) {
        while (k < s.size() && symbols.find(s[k]) != std::string_view::npos) ++k;
        return k;
    }
    if (rest.starts_with("new") || rest.starts_with("delete")) {
        k += rest.starts_with("new") ? 3 : 6;
        if (s.substr(k).starts_with("[]")) k += 2;
        return k;
    }
    // a conversion: "operator bool", "operator std::basic_string<char, ...>": up to its "()"
    int depth = 0;
    for (; k < s.size(); ++k) {
        if (s[k] == '<') ++depth;
        else if (s[k] == '>') --depth;
        else if (s[k] == '(' && depth <= 0) break;
    }
    return k;
}

std::vector<piece> top_level(std::string_view s) {
    std::vector<piece> out;
    std::size_t text_start = 0, group_start = 0;
    int depth = 0;
    char open = 0;
    const auto flush_text = [&](std::size_t end) {
        if (end > text_start) out.push_back({0, s.substr(text_start, end - text_start)});
    };
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 8, "operator") == 0 && (i == 0 || !is_ident(s[i - 1])) &&
            (i + 8 == s.size() || !is_ident(s[i + 8]))) {
            const std::size_t end = operator_name_end(s, i);
            if (depth == 0) {
                flush_text(i);
                out.push_back({'o', s.substr(i, end - i)});
                text_start = end;
            }
            i = end;
            continue;
        }
        const char c = s[i];
        if (c == '(' || c == '<' || c == '[' || c == '{') {
            if (depth == 0) {
                flush_text(i);
                group_start = i;
                open = c;
            }
            ++depth;
        } else if ((c == ')' || c == '>' || c == ']' || c == '}') && depth > 0) {
            if (--depth == 0) {
                out.push_back({open, s.substr(group_start, i + 1 - group_start)});
                text_start = i + 1;
            }
        }
        ++i;
    }
    if (depth > 0) out.push_back({open, s.substr(group_start)});  // unbalanced: keep it as it is
    else flush_text(s.size());
    return out;
}

}  // namespace

std::string short_function_name(std::string_view name) {
    // gcc's partial copies of a function ("[clone .cold]", "[clone .isra.0]") are the same function
    while (name.ends_with("]")) {
        const std::size_t clone = name.rfind(" [clone ");
        if (clone == std::string_view::npos) break;
        name = name.substr(0, clone);
    }
    std::vector<piece> pieces = top_level(name);
    // the parameter list and the qualifiers after it
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (pieces[i].open == '(' && pieces[i].text != "(anonymous namespace)") {
            pieces.resize(i);
            break;
        }
    }
    // the return type of a function template stands before the name, after a blank at the top level
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (pieces[i].open != 0) continue;
        const std::size_t blank = pieces[i].text.rfind(' ');
        if (blank == std::string_view::npos) continue;
        pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(i));
        pieces[0].text.remove_prefix(blank + 1);
        break;
    }
    // the scopes, without template arguments, parameter lists of enclosing functions or ABI tags
    std::vector<std::string> parts(1);
    for (const piece& p : pieces) {
        if (p.open == '{') {
            parts.back() += p.text;  // "{lambda()#1}" names a scope of its own
            continue;
        }
        if (p.open == 'o') {
            parts.back() += p.text;  // may hold blanks and "::" of its own ("operator std::string")
            continue;
        }
        if (p.open != 0) continue;
        std::string_view t = p.text;
        for (std::size_t sep; (sep = t.find("::")) != std::string_view::npos;) {
            parts.back() += t.substr(0, sep);
            parts.emplace_back();
            t.remove_prefix(sep + 2);
        }
        parts.back() += t;
    }
    std::size_t first = 0;
    while (first + 1 < parts.size() && is_namespace(parts[first])) ++first;
    std::string out;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        if (!out.empty()) out += "::";
        out += parts[i];
    }
    return out;
}

trace trace::capture(std::size_t skip) {
    trace t;
    try {
        // + 1: this function's own frame
        const boost::stacktrace::stacktrace st(skip + 1, max_frames);
        t.addresses_.reserve(st.size());
        for (const auto& f : st) t.addresses_.push_back(reinterpret_cast<std::uintptr_t>(f.address()));
    } catch (const std::bad_alloc&) {
        t.addresses_.clear();  // a report without a trace beats a failure while raising one
    }
    return t;
}

trace trace::from_frames(std::vector<trace_frame> frames) {
    trace t;
    t.frames_ = std::move(frames);
    return t;
}

std::vector<trace_frame> trace::frames() const {
    if (addresses_.empty()) return frames_;
    std::vector<trace_frame> out;
    out.reserve(addresses_.size());
    const std::lock_guard lock(lookup_mutex);
    for (std::uintptr_t a : addresses_) resolve(a, out);
    return out;
}

std::string trace::format() const { return format_frames(frames()); }

std::string format_frames(const std::vector<trace_frame>& frames) {
    std::map<std::string, std::optional<std::vector<std::string>>> files;
    std::string out;
    for (const trace_frame& f : frames) {
        char address[32];
        std::snprintf(address, sizeof address, " (0x%" PRIxPTR ")\n", f.address);
        out += f.file.empty() ? "???" : f.file;
        out += ':';
        out += std::to_string(f.line);
        out += address;
        if (f.file.empty()) continue;
        auto it = files.find(f.file);
        if (it == files.end()) it = files.emplace(f.file, read_lines(f.file)).first;
        if (!it->second) continue;
        const std::vector<std::string>& lines = *it->second;
        out += '\t';
        const std::string name = f.function.empty() ? std::string() : short_function_name(f.function);
        out += name.empty() ? "???" : name;
        out += ": ";
        if (f.line >= 1 && f.line <= lines.size()) out += trim_blanks(lines[f.line - 1]);
        else out += "???";
        out += '\n';
    }
    return out;
}

}  // namespace tally::shell
