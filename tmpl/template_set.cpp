/*
 * Keeps the parsed trees and renders them from a second store of escaped copies, which grows name
 * by name. parse merges its result only after the whole text has parsed, so an error changes
 * nothing. The first execute closes the set: it sets executed, and parse refuses from then on. The
 * lock covers escaping and lookup but not rendering, so a slow receiver of the output does not
 * hold up other threads.
 */
#include "tmpl/template_set.hpp"

#include <mutex>

#include "base/quote.hpp"
#include "tmpl/escape.hpp"
#include "tmpl/exec.hpp"
#include "tmpl/parser.hpp"
#include "tmpl/strconv.hpp"

namespace tally::tmpl {

struct template_set::impl {
    detail::tree_map trees;
    mutable std::mutex mu;               // guards store and executed
    mutable detail::escape_store store;  // grows as names are first executed
    mutable bool executed = false;
};

template_set::template_set() : impl_(std::make_unique<impl>()) {}
template_set::~template_set() = default;
template_set::template_set(template_set&&) noexcept = default;
template_set& template_set::operator=(template_set&&) noexcept = default;

base::expected<void, error> template_set::parse(std::string_view name, std::string_view text) {
    {
        std::lock_guard lock(impl_->mu);
        // escaped copies already handed out would no longer match the set
        if (impl_->executed) return base::unexpected(error{"template: cannot parse " + std::string(name) + " after execution"});
    }
    auto parsed = detail::parse_text(name, text);
    if (!parsed) return base::unexpected(std::move(parsed.error()));
    for (auto& [n, t] : *parsed) {
        auto it = impl_->trees.find(n);
        // an empty definition does not replace one with content
        if (it != impl_->trees.end() && detail::is_empty_tree(t->root.get())) continue;
        // An empty tree under a new name is stored too, so that the name counts as defined.
        impl_->trees[n] = std::move(t);
    }
    return {};
}

std::vector<std::string> template_set::names() const {
    std::vector<std::string> out;
    out.reserve(impl_->trees.size());
    for (const auto& [n, t] : impl_->trees) out.push_back(n);
    return out;
}

bool template_set::contains(std::string_view name) const { return impl_->trees.find(name) != impl_->trees.end(); }

base::expected<void, error> template_set::execute(std::string_view name,
                                                 const std::function<bool(std::string_view)>& out) const {
    const detail::tree* t = nullptr;
    {
        std::lock_guard lock(impl_->mu);
        // Set before the name is looked up, so even a call for an unknown template closes the set
        // to parse.
        impl_->executed = true;
        std::string n(name);
        if (impl_->trees.find(n) == impl_->trees.end())
            return base::unexpected(error{"template: " + base::quoted(n) + " is undefined"});
        if (auto escaped = detail::escape_for_execution(impl_->trees, impl_->store, n); !escaped)
            return base::unexpected(std::move(escaped.error()));
        t = impl_->store.trees.at(n).get();
    }
    // The lock is released by now, so the tree behind t must stay in place and unchanged while
    // other threads add names to the store.
    return detail::execute_tree(*t, out);
}

}  // namespace tally::tmpl
