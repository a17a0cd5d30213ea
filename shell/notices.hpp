#pragma once
// The verbose-mode notices: each begins with the notice tag and ends with a line feed. The callers
// decide whether the mode is verbose; these only write. Standard output unless said otherwise.

#include <string>
#include <string_view>

namespace tally::shell {

inline constexpr std::string_view notice_tag = "[TALLY-debug] ";

// The tag, then `text`, then a line feed when `text` does not end in one; written whole.
std::string notice_text(std::string_view text);
void write_notice(std::string_view text);
void write_error_notice(std::string_view text);  // standard error; an error in the journal

void notice_engine_created();
void notice_route(std::string_view method, std::string_view path, std::string_view handler_name,
                  std::size_t chain_length);
// The warning that every proxy is trusted only while it is so (TALLY_TRUSTED_PROXIES unset).
void notice_before_listening(std::string_view address, bool trusts_every_proxy = true);
void notice_listen_failure(std::string_view failure_text);
void notice_redirect(int status, std::string_view target, std::string_view target_url);
void notice_status_after_commit(int pending, int wanted);
void notice_unknown_route_write_failed(std::string_view failure_text);
void notice_templates_loaded(std::size_t count, std::string_view list);

// Where the README explains forwarded client addresses; the trusted-proxies warning points there
// (the text is the notice's own, so it stays as it is).
inline constexpr std::string_view forwarded_addresses_doc = "README.md, section \"Forwarded client addresses\"";

}  // namespace tally::shell
