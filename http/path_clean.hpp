#pragma once
// Lexical path cleaning: the shortest path that names the same place by text alone, with no look at
// the file system (a symlink followed by ".." may thus name another place than the OS would reach).
// Thread-safe, pure functions.

#include <string>
#include <string_view>

namespace tally::http {

// Rooted cleaning, as for URL paths and for lookups inside a served directory: the result always
// begins with "/" (one is put in front when missing), "." segments go, ".." removes the segment
// before it and stays at the root when there is none, runs of slashes become one, and a trailing
// slash is dropped except for "/" itself. An empty path gives "/". So no result can climb above
// its root: "/../a", "a/../../b" and "//..//a" give "/a", "/b" and "/a".
std::string clean_path(std::string_view path);

// The same rules for a path that may be relative: a relative path stays relative and keeps the
// ".." segments that climb above its start ("../a/.." gives ".."), a rooted one behaves as in
// clean_path, and a path that cleans to nothing (or an empty one) gives ".".
std::string clean_lexical(std::string_view path);

}  // namespace tally::http
