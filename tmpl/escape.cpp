#include "tmpl/escape.hpp"

#include <functional>
#include <set>
#include <vector>

#include "tmpl/builtins.hpp"
#include "tmpl/stack_guard.hpp"
#include "tmpl/strconv.hpp"
#include "base/ascii.hpp"
#include "base/quote.hpp"

namespace tally::tmpl::detail {

namespace {

constexpr int max_escape_depth = 10000;

struct range_context {
    std::shared_ptr<range_context> outer;
    std::vector<context> breaks, continues;
};

std::string upper_prefix(std::string_view s, std::size_t n) { return base::to_upper(s.substr(0, n)); }

// "<script", "</script" and "<!--", in any case, inside a script's literal.
bool special_script_tag_at(std::string_view s, std::size_t i) {
    if (s[i] != '<') return false;
    std::string rest = upper_prefix(s.substr(i + 1), 7);
    return rest.starts_with("SCRIPT") || rest.starts_with("/SCRIPT") || rest.starts_with("!--");
}
bool contains_special_script_tag(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (special_script_tag_at(s, i)) return true;
    return false;
}
std::string escape_special_script_tags(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (special_script_tag_at(s, i)) out += "\\x3C";
        else out += s[i];
    }
    return out;
}

// The built-in escapers html and urlquery and the inserted escapers that do the same job.
std::string normalize_escaper(const std::string& name) {
    if (name == "_esc_attr" || name == "_esc_html" || name == "_esc_rcdata") return "html";
    if (name == "_esc_url_query" || name == "_esc_url") return "urlquery";
    return name;
}

std::unique_ptr<command_node> ident_command(const std::string& name, const pipe_node& p) {
    auto cmd = std::make_unique<command_node>(p.pos, p.src);
    cmd->args.push_back(std::make_unique<identifier_node>(p.pos, p.src, name, find_builtin(name)));
    return cmd;
}

void ensure_pipeline_contains(pipe_node& p, std::vector<std::string> s) {
    if (s.empty()) return;
    std::size_t len = p.cmds.size();
    if (len > 0) {
        command_node& last = *p.cmds.back();
        if (last.args[0]->kind == node_kind::identifier) {
            std::string esc = static_cast<identifier_node&>(*last.args[0]).name;
            if (esc == "html" || esc == "urlquery") {
                if (p.cmds.size() == 1 && last.args.size() > 1) {
                    // {{html a b}} becomes {{_eval_args_ a b | html}}, so html can merge below
                    std::size_t pos = last.args[0]->pos;
                    last.args[0] = std::make_unique<identifier_node>(pos, p.src, "_eval_args_", find_builtin("_eval_args_"));
                    p.cmds.push_back(ident_command(esc, p));
                    ++len;
                }
                bool dup = false;
                for (std::string& e : s) {
                    if (normalize_escaper(e) == normalize_escaper(esc)) {
                        e = esc;
                        dup = true;
                    }
                }
                if (dup) --len;  // it comes back from s, in its place
            }
        }
    }
    std::set<std::string> inserted;
    std::vector<std::unique_ptr<command_node>> cmds;
    for (std::size_t i = 0; i < len; ++i) {
        if (p.cmds[i]->args[0]->kind == node_kind::identifier)
            inserted.insert(normalize_escaper(static_cast<identifier_node&>(*p.cmds[i]->args[0]).name));
        cmds.push_back(std::move(p.cmds[i]));
    }
    for (const std::string& name : s)
        if (!inserted.count(normalize_escaper(name))) cmds.push_back(ident_command(name, p));
    p.cmds = std::move(cmds);
}

class escaper {
public:
    escaper(const tree_map& orig, const escape_store& store) : orig_(orig), store_(store), output_(store.output) {}

    std::pair<context, std::string> escape_tree(context c, const node* at, const std::string& name, int line) {
        std::string dname = c.mangle(name);
        called_.insert(dname);
        if (auto it = output_.find(dname); it != output_.end()) return {it->second, dname};
        auto it = orig_.find(name);
        if (it == orig_.end()) return {error_context("no such template " + base::quoted(name), at, line), dname};
        std::shared_ptr<tree> dt;
        if (auto d = derived_.find(dname); d != derived_.end()) {
            dt = d->second;
        } else {
            dt = std::shared_ptr<tree>(it->second->copy(dname));
            derived_[dname] = dt;
        }
        return {compute_out_ctx(c, *dt), dname};
    }

    void commit(escape_store& store) {
        for (auto& [n, names] : action_edits_) ensure_pipeline_contains(*n->pipe, names);
        for (auto& [n, dname] : template_edits_) n->name = dname;
        for (auto& [n, text] : text_edits_) n->text = text;
        for (auto& [dname, t] : derived_) store.trees.emplace(dname, t);
        for (auto& [dname, c] : output_) store.output.emplace(dname, c);
        for (auto& [dname, t] : derived_) resolve_calls(store, t->root.get());
    }

private:
    const tree_map& orig_;
    const escape_store& store_;
    std::map<std::string, context> output_;
    std::map<std::string, std::shared_ptr<tree>> derived_;
    std::set<std::string> called_;
    std::map<action_node*, std::vector<std::string>> action_edits_;
    std::map<template_node*, std::string> template_edits_;
    std::map<text_node*, std::string> text_edits_;
    std::shared_ptr<range_context> range_;
    int depth_ = 0;

    static void resolve_calls(escape_store& store, node* n) {
        if (n == nullptr) return;
        switch (n->kind) {
        case node_kind::list:
            for (auto& m : static_cast<list_node*>(n)->nodes) resolve_calls(store, m.get());
            break;
        case node_kind::if_: case node_kind::range: case node_kind::with: {
            auto* b = static_cast<branch_node*>(n);
            resolve_calls(store, b->list.get());
            resolve_calls(store, b->else_list.get());
            break;
        }
        case node_kind::template_: {
            auto* t = static_cast<template_node*>(n);
            if (auto it = store.trees.find(t->name); it != store.trees.end()) t->target = it->second.get();
            break;
        }
        default:
            break;
        }
    }

    context escape(context c, node& n) {
        if (depth_ >= max_escape_depth || stack_exhausted())
            return error_context("templates nest too deeply to escape", &n, 0);
        ++depth_;
        context r = escape_inner(c, n);
        --depth_;
        return r;
    }

    context escape_inner(context c, node& n) {
        switch (n.kind) {
        case node_kind::action: return escape_action(c, static_cast<action_node&>(n));
        case node_kind::break_:
            c.n = &n;
            range_->breaks.push_back(c);
            return in_state(state::dead);
        case node_kind::continue_:
            c.n = &n;
            range_->continues.push_back(c);
            return in_state(state::dead);
        case node_kind::comment: return c;
        case node_kind::if_: return escape_branch(c, static_cast<branch_node&>(n), "if");
        case node_kind::range: return escape_branch(c, static_cast<branch_node&>(n), "range");
        case node_kind::with: return escape_branch(c, static_cast<branch_node&>(n), "with");
        case node_kind::list: return escape_list(c, static_cast<list_node*>(&n));
        case node_kind::template_: {
            auto& t = static_cast<template_node&>(n);
            auto [c1, dname] = escape_tree(c, &t, t.name, t.line);
            if (dname != t.name) template_edits_[&t] = dname;
            return c1;
        }
        case node_kind::text: return escape_text(c, static_cast<text_node&>(n));
        default: return error_context("cannot escape " + n.to_string(), &n, 0);
        }
    }

    context escape_action(context c, action_node& n) {
        if (!n.pipe->decl.empty()) return c;  // an assignment prints nothing
        c = nudge(c);
        for (std::size_t pos = 0; pos < n.pipe->cmds.size(); ++pos) {
            const node& first = *n.pipe->cmds[pos]->args[0];
            if (first.kind != node_kind::identifier) continue;
            const std::string& ident = static_cast<const identifier_node&>(first).name;
            if (ident == "html" || ident == "urlquery") {
                if (pos + 1 < n.pipe->cmds.size() || (c.st == state::attr && c.dl == delim::space_or_tag_end && ident == "html"))
                    return error_context("predefined escaper " + base::quoted(ident) + " disallowed in template", &n, n.line);
            }
        }
        std::vector<std::string> s;
        switch (c.st) {
        case state::error:
            return c;
        case state::url: case state::css_dq_str: case state::css_sq_str: case state::css_dq_url:
        case state::css_sq_url: case state::css_url:
            switch (c.up) {
            case url_part::none:
                s.push_back("_esc_url_filter");
                [[fallthrough]];
            case url_part::pre_query:
                if (c.st == state::css_dq_str || c.st == state::css_sq_str)
                    s.push_back("_esc_css");
                else
                    s.push_back("_esc_url");
                break;
            case url_part::query_or_frag:
                s.push_back("_esc_url_query");
                break;
            case url_part::unknown:
                return error_context(n.to_string() + " appears in an ambiguous context within a URL", &n, n.line);
            }
            break;
        case state::js:
            s.push_back("_esc_js_value");
            c.jc = js_ctx::div_op;  // a slash after a value divides
            break;
        case state::js_dq_str: case state::js_sq_str:
            s.push_back("_esc_js_string");
            break;
        case state::js_bq_str:
            return error_context(n.to_string() + " appears in a JS template literal", &n, n.line);
        case state::js_regexp:
            s.push_back("_esc_js_regexp");
            break;
        case state::css:
            s.push_back("_esc_css_value");
            break;
        case state::text:
            s.push_back("_esc_html");
            break;
        case state::rcdata:
            s.push_back("_esc_rcdata");
            break;
        case state::attr:
            break;  // the delimiter decides, below
        case state::attr_name: case state::tag:
            c.st = state::attr_name;
            s.push_back("_esc_attr_name");
            break;
        case state::srcset:
            s.push_back("_esc_srcset");
            break;
        default:
            if (is_comment(c.st)) {
                s.push_back("_esc_comment");
                break;
            }
            return error_context("unexpected state " + c.describe(), &n, n.line);
        }
        switch (c.dl) {
        case delim::none: break;
        case delim::space_or_tag_end: s.push_back("_esc_unquoted_attr"); break;
        default: s.push_back("_esc_attr"); break;
        }
        action_edits_[&n] = std::move(s);
        return c;
    }

    static context join(context a, context b, const node* n, const std::string& name) {
        if (a.st == state::error) return a;
        if (b.st == state::error) return b;
        if (a.st == state::dead) return b;
        if (b.st == state::dead) return a;
        if (a.eq(b)) return a;
        context c = a;
        c.up = b.up;
        if (c.eq(b)) {
            c.up = url_part::unknown;  // they differ only in the part of the URL
            return c;
        }
        c = a;
        c.jc = b.jc;
        if (c.eq(b)) {
            c.jc = js_ctx::unknown;
            return c;
        }
        // a nudged context may join an unnudged one: <p title={{if .C}}{{.}}{{end}}
        context na = nudge(a), nb = nudge(b);
        if (!(na.eq(a) && nb.eq(b))) {
            context e = join(na, nb, n, name);
            if (e.st != state::error) return e;
        }
        return error_context("{{" + name + "}} branches end in different contexts: " + a.describe() + ", " + b.describe(), n, 0);
    }

    static context join_range(context c0, const range_context& rc) {
        for (const context& c : rc.breaks) {
            c0 = join(c0, c, c.n, "range");
            if (c0.st == state::error) {
                c0.err->line = c.n->line;
                c0.err->description = "at range loop break: " + c0.err->description;
                return c0;
            }
        }
        for (const context& c : rc.continues) {
            c0 = join(c0, c, c.n, "range");
            if (c0.st == state::error) {
                c0.err->line = c.n->line;
                c0.err->description = "at range loop continue: " + c0.err->description;
                return c0;
            }
        }
        return c0;
    }

    context escape_branch(context c, branch_node& n, const std::string& name) {
        bool is_range = name == "range";
        if (is_range) range_ = std::make_shared<range_context>(range_context{range_, {}, {}});
        context c0 = escape_list(c, n.list.get());
        if (is_range) {
            if (c0.st != state::error) c0 = join_range(c0, *range_);
            range_ = range_->outer;
            if (c0.st == state::error) return c0;
            // the body may run again: it must end where it started
            range_ = std::make_shared<range_context>(range_context{range_, {}, {}});
            context c1 = escape_list_conditionally(c0, n.list.get(), nullptr).first;
            c0 = join(c0, c1, &n, name);
            if (c0.st == state::error) {
                range_ = range_->outer;
                c0.err->line = n.line;
                c0.err->description = "on range loop re-entry: " + c0.err->description;
                return c0;
            }
            c0 = join_range(c0, *range_);
            range_ = range_->outer;
            if (c0.st == state::error) return c0;
        }
        context c1 = escape_list(c, n.else_list.get());
        return join(c0, c1, &n, name);
    }

    context escape_list(context c, list_node* n) {
        if (n == nullptr) return c;
        for (auto& m : n->nodes) {
            c = escape(c, *m);
            if (c.st == state::dead) break;
        }
        return c;
    }

    using filter_fn = std::function<bool(escaper&, const context&)>;

    // Escapes a list on a scratch escaper; keeps its findings only when the filter accepts them.
    std::pair<context, bool> escape_list_conditionally(context c, list_node* n, const filter_fn& filter) {
        escaper e1(orig_, store_);
        e1.output_ = output_;
        e1.range_ = range_;
        e1.depth_ = depth_;
        c = e1.escape_list(c, n);
        bool ok = filter && filter(e1, c);
        if (ok) {
            for (auto& [k, v] : e1.output_) output_[k] = v;
            for (auto& [k, v] : e1.derived_) derived_[k] = v;
            for (const auto& k : e1.called_) called_.insert(k);
            for (auto& [k, v] : e1.action_edits_) action_edits_[k] = std::move(v);
            for (auto& [k, v] : e1.template_edits_) template_edits_[k] = std::move(v);
            for (auto& [k, v] : e1.text_edits_) text_edits_[k] = std::move(v);
        }
        return {c, ok};
    }

    context compute_out_ctx(context c, tree& t) {
        auto [c1, ok] = escape_template_body(c, t);
        if (!ok) {
            // assume what the first attempt ended in, and look for a fixed point
            auto [c2, ok2] = escape_template_body(c1, t);
            if (ok2) {
                c1 = c2;
                ok = true;
            }
        }
        if (!ok && c1.st != state::error)
            return error_context("cannot compute output context for template " + t.name, t.root.get(), 0);
        return c1;
    }

    std::pair<context, bool> escape_template_body(context c, tree& t) {
        std::string name = t.name;
        filter_fn filter = [c, name](escaper& e1, const context& c1) {
            if (c1.st == state::error) return false;
            if (!e1.called_.count(name)) return true;  // not recursive: the result is exact
            return c.eq(c1);
        };
        // a recursive call takes the assumed output context instead of recurring forever
        output_[name] = c;
        return escape_list_conditionally(c, t.root.get(), filter);
    }

    context escape_text(context c, text_node& n) {
        std::string_view s = n.text;
        std::size_t written = 0, i = 0;
        std::string b;
        while (i != s.size()) {
            auto [c1, nread] = context_after_text(c, s.substr(i));
            std::size_t i1 = i + nread;
            if (c.st == state::text || c.st == state::rcdata) {
                std::size_t end = i1;
                if (c1.st != c.st) {
                    for (std::size_t j = end; j-- > i;) {
                        if (s[j] == '<') {
                            end = j;
                            break;
                        }
                    }
                }
                // a "<" that opens no tag is written as a reference
                for (std::size_t j = i; j < end; ++j) {
                    if (s[j] == '<' && upper_prefix(s.substr(j), 9) != "<!DOCTYPE") {
                        b.append(s.substr(written, j - written));
                        b += "&lt;";
                        written = j + 1;
                    }
                }
            } else if (is_comment(c.st) && c.dl == delim::none) {
                // comments are dropped; a JS block comment still separates, as a blank or a line break
                if (c.st == state::js_block_cmt) {
                    std::string_view cm = s.substr(written, i1 - written);
                    bool nl = cm.find_first_of("\n\r") != std::string_view::npos ||
                              cm.find("\xE2\x80\xA8") != std::string_view::npos ||
                              cm.find("\xE2\x80\xA9") != std::string_view::npos;
                    b += nl ? '\n' : ' ';
                } else if (c.st == state::css_block_cmt) {
                    b += ' ';
                }
                written = i1;
            }
            if (c.st != c1.st && is_comment(c1.st) && c1.dl == delim::none) {
                std::size_t cs = i1 - 2;
                if (c1.st == state::html_cmt || c1.st == state::js_html_open_cmt) cs -= 2;
                else if (c1.st == state::js_html_close_cmt) cs -= 1;
                b.append(s.substr(written, cs - written));
                written = i1;
            }
            if (is_in_script_literal(c.st) && contains_special_script_tag(s.substr(i, i1 - i))) {
                b.append(s.substr(written, i - written));
                b += escape_special_script_tags(s.substr(i, i1 - i));
                written = i1;
            }
            if (c1.st == state::error && c1.err && c1.err->where.empty()) c1.err->where = location_of(n);
            if (i == i1 && c.st == c1.st) return error_context("no progress reading text", &n, 0);
            c = c1;
            i = i1;
        }
        if (written != 0 && c.st != state::error) {
            if (!is_comment(c.st) || c.dl != delim::none) b.append(s.substr(written));
            text_edits_[&n] = std::move(b);
        }
        return c;
    }
};

std::string error_text(const escape_error& e, const std::string& name) {
    if (!e.where.empty()) return "template: " + e.where + ": " + e.description;
    if (e.line != 0) return "template: " + name + ":" + std::to_string(e.line) + ": " + e.description;
    return "template: " + name + ": " + e.description;
}

}  // namespace

std::expected<void, error> escape_for_execution(const tree_map& originals, escape_store& store, const std::string& name) {
    if (auto f = store.failures.find(name); f != store.failures.end()) return std::unexpected(f->second);
    if (store.ready.count(name)) return {};
    std::string failure;
    {
        escaper e(originals, store);
        auto [c, dname] = e.escape_tree(context{}, nullptr, name, 0);
        if (c.err)
            failure = error_text(*c.err, name);
        else if (c.st != state::text)
            failure = "template: " + name + ": ends in a non-text context: " + c.describe();
        if (failure.empty()) e.commit(store);
    }
    if (!failure.empty()) {
        store.failures[name] = error{failure};
        return std::unexpected(error{std::move(failure)});
    }
    store.ready[name] = true;
    return {};
}

}  // namespace tally::tmpl::detail
