#include "shell/notices.hpp"

#include <unistd.h>

#include <cstdio>

#include "base/journal.hpp"
#include "base/write_all.hpp"

namespace tally::shell {
namespace {

// Counts bytes, and returns a text that is already wide enough unchanged.
std::string padded_right(std::string_view text, std::size_t width) {
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

}  // namespace

std::string notice_text(std::string_view text) {
    std::string line(notice_tag);
    line += text;
    // Adds a line feed only where none ends the text, so a caller's "\n\n" keeps its blank line.
    // The empty test guards back().
    if (line.empty() || line.back() != '\n') line += '\n';
    return line;
}

// nothing is to be done about an output that fails
void write_notice(std::string_view text) { (void)base::write_all(STDOUT_FILENO, notice_text(text)); }
void write_error_notice(std::string_view text) {
    (void)base::write_log_entry(notice_text(text), base::log_priority::error);
}

void notice_engine_created() {
    write_notice("[WARNING] Creating an Engine instance with the Logger and Recovery middleware already attached.\n\n");
    write_notice("[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
                 " - using env:\texport TALLY_MODE=release\n"
                 " - using code:\ttally::shell::engine engine(tally::shell::mode::quiet);\n\n");
}

// The method is padded to 6 and followed by a blank, so paths line up from the eighth column after
// the tag; a longer method such as "OPTIONS" shifts its row by one.
void notice_route(std::string_view method, std::string_view path, std::string_view handler_name,
                  std::size_t chain_length) {
    // the paths here are the route table's own, so byte widths are column widths
    write_notice(padded_right(method, 6) + " " + padded_right(path, 25) + " --> " + std::string(handler_name) + " (" +
                 std::to_string(chain_length) + " handlers)");
}

void notice_before_listening(std::string_view address, bool trusts_every_proxy) {
    if (trusts_every_proxy)
        write_notice("[WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n"
                     "Please check " + std::string(forwarded_addresses_doc) + ", for details.");
    write_notice("Listening and serving HTTP on " + std::string(address));
}

void notice_listen_failure(std::string_view failure_text) {
    write_error_notice("[ERROR] " + std::string(failure_text));
}

void notice_redirect(int status, std::string_view target, std::string_view target_url) {
    write_notice("redirecting request " + std::to_string(status) + ": " + std::string(target) + " --> " +
                 std::string(target_url));
}

// The message names the status being replaced first and the new one second; swapped arguments
// would still compile, as both are int.
void notice_status_after_commit(int pending, int wanted) {
    write_notice("[WARNING] Headers were already written. Wanted to override status code " + std::to_string(pending) +
                 " with " + std::to_string(wanted));
}

void notice_unknown_route_write_failed(std::string_view failure_text) {
    write_notice("cannot write message to writer during serve error: " + std::string(failure_text));
}

// The list brings a line feed after each name, so the one added here leaves a blank line after the
// last. An empty list gives "(0): " and then that blank line.
void notice_templates_loaded(std::size_t count, std::string_view list) {
    write_notice("Loaded HTML Templates (" + std::to_string(count) + "): \n" + std::string(list) + "\n");
}

}  // namespace tally::shell
