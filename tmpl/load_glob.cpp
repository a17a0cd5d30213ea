#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "tmpl/template_set.hpp"

namespace tally::tmpl {

namespace {

std::string errno_text(int e) {
    std::string s = std::strerror(e);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// The whole file, or the reason it cannot be read ("open x: ..." or "read x: ...").
std::expected<std::string, std::string> read_whole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("open " + path + ": " + errno_text(errno));
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected("read " + path + ": " + errno_text(e));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace

std::expected<template_set, error> load_glob(std::string_view directory) {
    std::string dir(directory);
    std::string pattern = (!dir.empty() && dir.back() == '/') ? dir + "*" : dir + "/*";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::vector<std::string> names;
    std::error_code ec;
    // a directory that cannot be listed matches nothing, like a missing one
    for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (names.empty()) return std::unexpected(error{"pattern matches no files: `" + pattern + "`"});
    std::sort(names.begin(), names.end());
    template_set set;
    for (const std::string& name : names) {
        std::string path = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
        auto text = read_whole(path);
        if (!text) return std::unexpected(error{std::move(text.error())});
        auto parsed = set.parse(name, *text);
        if (!parsed) return std::unexpected(parsed.error());
    }
    return set;
}

}  // namespace tally::tmpl
