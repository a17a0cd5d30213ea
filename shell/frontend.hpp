#pragma once
// Serving the front end: the page `GET /` rendered from the templates of ./frontend, and the static
// mounts that serve the files of a directory under a URL prefix.

#include "base/expected.hpp"
#include <filesystem>
#include <memory>
#include <string>

#include "shell/engine.hpp"
#include "tmpl/template_set.hpp"

namespace tally::shell {

inline constexpr const char* frontend_directory = "frontend";

// Loads the template set from every entry of `directory` at start. Verbose mode writes the
// loaded-templates notice. The message of a failure names the pattern, the entry, or the file, line
// and cause.
base::expected<std::shared_ptr<const tmpl::template_set>, std::string> load_frontend_templates(mode m,
                                                                                               const std::string& directory);

// The page handler. Quiet mode renders from `loaded` for the life of the process; verbose mode loads a
// fresh set from `directory` for every request, so edits show at once.
handler make_page_handler(mode m, std::shared_ptr<const tmpl::template_set> loaded, std::string directory);

// Registers GET and HEAD of `prefix` + "/*filepath", both served from `directory`, behind `guards`
// (see engine::add_route).
void mount_static(engine& e, const std::string& prefix, const std::filesystem::path& directory, chain guards = {});

}  // namespace tally::shell
