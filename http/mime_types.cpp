/*
 * Finds a content type in two steps: file_extension cuts the extension off a name, and
 * type_by_extension looks it up lower-cased, first in the constant table and then in the system
 * one. The system file is read only once an extension is asked for that the first table lacks, so
 * a process that serves common types does not open it. parse_mime_types builds the second table
 * from plain text and keeps no state of its own.
 */
#include "http/mime_types.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "base/ascii.hpp"
#include "base/read_file.hpp"

namespace tally::http {
namespace {

// Searched from top to bottom. Keys must be lower case and keep their dot, as builtin_type
// compares them with a lower-cased extension; an upper-case key would not be found.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> builtin_types{{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xhtml", "application/xhtml+xml"},
    {".xml", "text/xml; charset=utf-8"},
    {".yaml", "application/yaml"},
    {".zip", "application/zip"},
}};

// The "\r" is here for lines that end in "\r\n": it would otherwise stick to the last extension.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Read once: a missing or unreadable file leaves the table empty for the life of the process.
const std::unordered_map<std::string, std::string>& system_types() {
    static std::once_flag once;
    static std::unordered_map<std::string, std::string> table;
    // Threads that arrive during the first read wait here; afterwards the table is not changed, so
    // reading it needs no lock.
    std::call_once(once, [] {
        if (auto text = base::read_file("/etc/mime.types")) table = parse_mime_types(*text);
    });
    return table;
}

}  // namespace

std::string_view file_extension(std::string_view name) {
    for (std::size_t i = name.size(); i > 0; --i) {
        char c = name[i - 1];
        // A slash met before a dot ends the search: "/a.d/readme" has no extension. A leading dot
        // counts, so ".profile" gives ".profile".
        if (c == '/') break;
        if (c == '.') return name.substr(i - 1);
    }
    return {};
}

std::string_view builtin_type(std::string_view ext) {
    if (ext.empty()) return {};
    std::string key = base::to_lower(ext);
    for (const auto& [e, type] : builtin_types) {
        if (e == key) return type;
    }
    return {};
}

std::string type_by_extension(std::string_view ext) {
    if (ext.empty()) return {};
    if (auto t = builtin_type(ext); !t.empty()) return std::string(t);
    const auto& table = system_types();
    auto it = table.find(base::to_lower(ext));
    return it == table.end() ? std::string() : it->second;
}

std::unordered_map<std::string, std::string> parse_mime_types(std::string_view text) {
    std::unordered_map<std::string, std::string> out;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without the npos case, nl + 1 would wrap to 0 and the last line would be read for ever.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);

        // Fields split on blanks; the first is the type, the rest its extensions.
        std::string type;
        std::size_t i = 0;
        bool first = true;
        while (i < line.size()) {
            while (i < line.size() && is_blank(line[i])) ++i;
            std::size_t start = i;
            while (i < line.size() && !is_blank(line[i])) ++i;
            if (start == i) break;
            std::string_view field = line.substr(start, i - start);
            if (first) {
                if (field.find('/') == std::string_view::npos) break;  // not a type: skip the line
                type = std::string(field);
                if (base::istarts_with(type, "text/")) type += "; charset=utf-8";
                first = false;
                continue;
            }
            std::string key = ".";
            // One leading dot is dropped before the key's own is put on: "JS" and ".js" both
            // become ".js". A lone "." leaves a key of length 1, which is skipped.
            key += base::to_lower(field.front() == '.' ? field.substr(1) : field);
            if (key.size() > 1) out.emplace(std::move(key), type);
        }
    }
    return out;
}

}  // namespace tally::http
