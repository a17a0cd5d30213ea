#include "http/path_clean.hpp"

#include <vector>

namespace tally::http {

std::string clean_lexical(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';

    // Segments kept so far, as views into `path`; a relative path may keep leading ".." ones.
    std::vector<std::string_view> kept;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(pos, end - pos);
        pos = end + 1;

        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(seg);  // nothing left to remove: a relative path climbs
            }                         // a rooted one stays at its root
            continue;
        }
        kept.push_back(seg);
    }

    std::string out;
    out.reserve(path.size() + 1);
    if (rooted) out.push_back('/');
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(kept[i]);
    }
    if (out.empty()) return std::string(".");
    return out;
}

std::string clean_path(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        std::string rooted;
        rooted.reserve(path.size() + 1);
        rooted.push_back('/');
        rooted.append(path);
        return clean_lexical(rooted);
    }
    return clean_lexical(path);
}

}  // namespace tally::http
