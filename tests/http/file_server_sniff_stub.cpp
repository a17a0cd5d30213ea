// Stand-in for the server's content sniffing until http/sniff.cpp exists: just enough of the
// MIME Sniffing rules (an HTML tag, else text unless a binary byte shows) for the file server's tests.
#include "http/sniff.hpp"

#include <cctype>
#include <string>

namespace tally::http {

std::string_view sniff_content_type(std::string_view b) {
    if (b.size() > 512) b = b.substr(0, 512);
    std::size_t i = 0;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
    std::string head;
    for (std::size_t j = i; j < b.size() && head.size() < 14; ++j)
        head.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(b[j]))));
    if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html; charset=utf-8";
    for (unsigned char c : b) {
        if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
            return "application/octet-stream";
    }
    return "text/plain; charset=utf-8";
}

}  // namespace tally::http
