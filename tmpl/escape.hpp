#pragma once
// The escaper: reads the HTML around every action of a template (and of every template it calls),
// and makes an escaped copy of each tree whose actions end in the escaping functions of their
// context. A template called in several contexts gets one copy for each.
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "tmpl/ast.hpp"
#include "tmpl/error.hpp"
#include "tmpl/html_context.hpp"
#include "tmpl/parser.hpp"

namespace tally::tmpl::detail {

// What earlier escaping passes of one set produced. Entries are only ever added: a tree in `trees`
// never changes once stored, so executions may read it while another pass runs.
struct escape_store {
    std::map<std::string, html_context> output;               // by template name mangled with its start context
    std::map<std::string, std::shared_ptr<tree>> trees;  // the escaped trees, same keys
    std::map<std::string, error> failures;               // templates whose escaping failed, and why
    std::map<std::string, bool> ready;                   // templates checked as a starting point
    // Nodes escaped so far, trial passes included: the work, for tests that it stays linear.
    mutable std::size_t visits = 0;
};

// Escapes the template `name` as the start of an execution: on success the store holds the escaped
// tree under `name`; a failure is kept and given again for later calls. Requires: `name` is in
// originals; the caller serialises passes over one store.
base::expected<void, error> escape_for_execution(const tree_map& originals, escape_store& store, const std::string& name);

}  // namespace tally::tmpl::detail
