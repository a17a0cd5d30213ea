#pragma once
// The request target of a request line, taken apart: origin form ("/a%20b?x=1"), absolute form
// ("http://host/a?x=1"), "*" (OPTIONS only) and the authority form of CONNECT ("host:443").

#include <optional>
#include <string>
#include <string_view>

namespace tally::http {

struct request_target {
    std::string path;       // percent-decoded; "/" for an absolute target without a path; "*"; empty for CONNECT's authority
    std::string raw_path;   // as received
    std::string raw_query;  // after the first "?", without it
    std::string authority;  // the host of an absolute or authority-form target, else empty
};

// Nothing when the target is malformed: a bad percent-escape ("%zz", a lone "%"), a form the method
// may not use, or an authority holding bytes a host may not.
std::optional<request_target> parse_request_target(std::string_view method, std::string_view target);

// Decodes "%XX" escapes; "+" stays "+". False on a malformed escape, leaving `out` unspecified.
bool percent_decode(std::string_view in, std::string& out);

// Whether every byte may stand in a Host header: a registered name, an IP literal in brackets, a port.
bool is_valid_host(std::string_view host);

}  // namespace tally::http
