#pragma once
// A set of HTML templates with "{{" "}}" actions, escaped by context when they run.
//
// Parsing fills the set; executing renders one template of it with the data of this service, an
// empty map of values, so every value looked up is missing and prints as nothing. Each action's
// output is escaped for the place in the page where it lands (text, attribute, URL, script, style).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "tmpl/error.hpp"

namespace tally::tmpl {

class template_set {
public:
    template_set();
    ~template_set();
    template_set(template_set&&) noexcept;
    template_set& operator=(template_set&&) noexcept;

    // Parses `text` as the template named `name` plus every template it defines ({{define}},
    // {{block}}), all joining this set. A parse error names `name`, the line and the cause, and leaves
    // the set as it was. A template defined again replaces the earlier one, unless the new one is empty
    // (white space and comments only). Within one text, two non-empty definitions of a name are an error.
    // Requires: no other call on this set runs at the same time. Fails once the set has been executed.
    base::expected<void, error> parse(std::string_view name, std::string_view text);

    std::vector<std::string> names() const;  // every template of the set, in name order
    bool contains(std::string_view name) const;

    // Renders template `name` with an empty map of values as data, handing output to `out` piece by
    // piece as it is produced; `out` returns false to stop (the writer failed). Thread-safe: many
    // threads may execute one set at once. The first execution of a name escapes it (and what it
    // calls) under a lock; later ones only read. Errors: no such template, an escaping failure (the
    // template ends inside a tag or attribute, branches end in different contexts, ...), an execution
    // failure, the writer's refusal. Output written before a failure stays written.
    base::expected<void, error> execute(std::string_view name, const std::function<bool(std::string_view)>& out) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace tally::tmpl
