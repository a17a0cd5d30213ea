#include "shell/recovery_report.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "base/journal.hpp"
#include "base/local_time.hpp"
#include "shell/colours.hpp"
#include "shell/log_line.hpp"
#include "base/quote.hpp"

namespace tally::shell {
namespace {

// A header value never holds a line break once parsed; if one ever did, it must not start a line
// of its own in the dump. Other control bytes and stray bytes are escaped as in the log line, so
// that none reaches the operator's terminal.
std::string one_line(std::string_view v) {
    // Line breaks become blanks before trimming and escaping, so those at the ends are trimmed
    // away: a blank, "a", CR, LF, "b" and a tab come out as "a  b".
    std::string out(v);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    const std::size_t b = out.find_first_not_of(" \t");
    // A value of blanks alone ends here, so the length computed below always has a last character
    // to find.
    if (b == std::string::npos) return {};
    return base::escaped(std::string_view(out).substr(b, out.find_last_not_of(" \t") - b + 1));
}

bool is_secret(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    // The match is exact, letter case included, on what stands before the first colon; a request
    // line such as "GET /a:b HTTP/1.1" yields "GET /a" and is not masked.
    return name == "Authorization" || name == "Proxy-Authorization" || name == "Cookie";
}

}  // namespace

std::string request_dump(const http::request& r) {
    std::vector<std::string> lines;
    // The version is held as one number: 11 gives 11 / 10 = 1 and 11 % 10 = 1, so "1.1".
    lines.push_back(r.method + " " + base::escaped(r.target) + " HTTP/" + std::to_string(r.version / 10) + "." +
                    std::to_string(r.version % 10));
    if (!r.host.empty()) lines.push_back("Host: " + base::escaped(r.host));
    if (const auto* te = r.headers.all("Transfer-Encoding"); te != nullptr && !te->empty()) {
        std::string joined;
        for (const std::string& v : *te) {
            if (!joined.empty()) joined += ',';
            joined += one_line(v);
        }
        lines.push_back("Transfer-Encoding: " + joined);
    }
    for (const auto& [name, values] : r.headers) {
        // The first two already have their lines above and would appear twice.
        if (name == "Host" || name == "Transfer-Encoding" || name == "Trailer") continue;
        for (const std::string& v : values) lines.push_back(name + ": " + one_line(v));
    }
    std::string out;
    for (const std::string& line : lines) {
        if (is_secret(line)) out += line.substr(0, line.find(':')) + ": *";
        else out += line;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

std::string recovery_report(std::chrono::system_clock::time_point now, const std::optional<std::string>& dump,
                            std::string_view value_text, std::string_view trace_text) {
    std::string out = "\n\n\x1b[31m";
    out += base::local_date_time(now);
    out += " [Recovery] ";
    out += log_time_stamp(now);
    out += " recovered from a raised failure:\n";
    if (dump) {
        out += *dump;
        out += '\n';
    }
    out += value_text;
    out += '\n';
    out += trace_text;
    out += reset_colour;
    out += '\n';
    return out;
}

void write_report(std::string_view entry) {
    static std::mutex report_mutex;
    const std::lock_guard lock(report_mutex);
    (void)base::write_log_entry(entry, base::log_priority::error);
}

std::optional<std::uint64_t> report_limit::pass(std::chrono::steady_clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (!started_ || now - second_ >= std::chrono::seconds(1)) {
        started_ = true;
        second_ = now;
        passed_ = 0;
    }
    if (passed_ >= per_second_) {
        ++held_back_;
        return std::nullopt;
    }
    ++passed_;
    return std::exchange(held_back_, 0);
}

std::string held_back_text(std::uint64_t held_back, unsigned per_second) {
    return "recovery: " + std::to_string(held_back) + (held_back == 1 ? " report was" : " reports were") +
           " held back: at most " + std::to_string(per_second) + " are written a second";
}

}  // namespace tally::shell
