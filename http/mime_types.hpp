#pragma once
// Content types by file name extension: a built-in table of the web's common types first, then the
// system's /etc/mime.types. Thread-safe: the system table is read once, on first need, and only read
// afterwards.

#include <string>
#include <string_view>
#include <unordered_map>

namespace tally::http {

// The extension of the last segment of `name`, from its last dot on (".js" for "/a/app.min.js"),
// or empty when that segment has no dot.
std::string_view file_extension(std::string_view name);

// The type for an extension with its dot (".css"), letter case ignored: the built-in table, then the
// system table. Empty when neither knows it. Text types carry "; charset=utf-8".
std::string type_by_extension(std::string_view ext);

// The built-in table alone; empty when it does not know the extension.
std::string_view builtin_type(std::string_view ext);

// Reads a mime.types text: "type/subtype ext1 ext2 ..." a line, "#" starts a comment. Keys are the
// extensions lower-cased with a dot in front; the first line that names an extension wins. A text/*
// type gets "; charset=utf-8": the files it labels here are taken to be UTF-8.
std::unordered_map<std::string, std::string> parse_mime_types(std::string_view text);

}  // namespace tally::http
