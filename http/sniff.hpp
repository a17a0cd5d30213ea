#pragma once
// Content-Type inference for replies that name none, after the MIME Sniffing standard's rules for a
// resource without a supplied type (the server's side: no "unknown" type, no feed detection).

#include <string_view>

namespace tally::http {

// The type the first bytes of a body show: "text/html; charset=utf-8", "text/xml; charset=utf-8",
// "application/pdf", "image/png", ..., "text/plain; charset=utf-8" when no binary byte appears, else
// "application/octet-stream". Looks at no more than the first 512 bytes. The view refers to static
// storage. Thread-safe.
std::string_view sniff_content_type(std::string_view first_bytes);

}  // namespace tally::http
