#pragma once
// Parses one template text into its trees: the template named by the file, and every template it
// defines with define or block. Errors read "template: <file>:<line>: <cause>".
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "tmpl/ast.hpp"
#include "tmpl/error.hpp"

namespace tally::tmpl::detail {

using tree_map = std::map<std::string, std::unique_ptr<tree>, std::less<>>;

base::expected<tree_map, error> parse_text(std::string_view name, std::string_view text);

}  // namespace tally::tmpl::detail
