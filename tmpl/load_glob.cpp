/*
 * Builds one template set from the entries of a directory by collecting their names, sorting them
 * and parsing them in turn. The first entry that cannot be read or parsed ends the load with its
 * error, and the set filled so far is dropped.
 */
#include "tmpl/load_glob.hpp"

#include <algorithm>
#include <filesystem>

#include "base/read_file.hpp"
#include "base/system_error.hpp"

namespace tally::tmpl {

namespace {

// The whole file, or the reason it cannot be read ("open x: ..." or "read x: ...").
base::expected<std::string, std::string> read_whole(const std::string& path) {
    auto text = base::read_file(path);
    if (text) return std::move(*text);
    const char* step = text.error().failed_at == base::read_file_error::step::open ? "open " : "read ";
    return base::unexpected(step + path + ": " + base::system_error_text(text.error().errno_value));
}

}  // namespace

base::expected<template_set, error> load_glob(std::string_view directory) {
    std::string dir(directory);
    std::string pattern = (!dir.empty() && dir.back() == '/') ? dir + "*" : dir + "/*";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::vector<std::string> names;
    std::error_code ec;
    // a directory that cannot be listed matches nothing, like a missing one
    for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (names.empty()) return base::unexpected(error{"pattern matches no files: `" + pattern + "`"});
    // Directory iteration has no specified order; sorting makes the parse order, and with it the
    // first error reported, repeatable.
    std::sort(names.begin(), names.end());
    template_set set;
    for (const std::string& name : names) {
        std::string path = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
        auto text = read_whole(path);
        if (!text) return base::unexpected(error{std::move(text.error())});
        auto parsed = set.parse(name, *text);
        if (!parsed) return base::unexpected(parsed.error());
    }
    return set;
}

}  // namespace tally::tmpl
