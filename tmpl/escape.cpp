/*
 * Works out which HTML context the actions of a template stand in and adds to their pipelines the
 * escaping functions that context needs. escape_for_execution makes an escaper, which walks the
 * tree node by node, passing a context in and taking the context that follows out; where paths
 * meet after a branch or loop, their contexts are joined or become an error. The walk changes no
 * tree: its edits gather in maps keyed by node. After a walk without errors, commit applies them
 * to the tree copies and adds these to the store.
 */
#include "tmpl/escape.hpp"

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "base/ascii.hpp"
#include "base/quote.hpp"
#include "tmpl/builtins.hpp"
#include "tmpl/stack_guard.hpp"
#include "tmpl/strconv.hpp"

namespace tally::tmpl::detail {

namespace {

constexpr int max_escape_depth = 10000;

// Where a range loop that a trial pass escaped from a context ended: the same loop from the same
// context ends there again, so a trial pass at any depth escapes each loop once per context. Only
// trial passes use it: their findings are thrown away, so nothing but the context is missed.
struct loop_key {
    const node* loop;
    html_state state;
    delim delimiter;
    url_part url;
    js_ctx js_slash;
    attr attribute;
    element in_element;
    auto operator<=>(const loop_key&) const = default;
};
// from and error stay out of the key, so contexts that differ just in the node they came from
// share an entry.
loop_key key_of(const node* loop, const html_context& c) {
    return {loop, c.state, c.delimiter, c.url, c.js_slash, c.attribute, c.in_element};
}
using loop_memo = std::map<loop_key, html_context>;

// The contexts at the breaks and continues of a range loop, joined with where its body ends.
struct loop_exits {
    // The loop around this one, put back into range_ when this one is done; null for an outermost
    // loop.
    std::shared_ptr<loop_exits> outer;
    std::vector<html_context> breaks, continues;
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
// A literal in script reads \x3C as "<", so the value stays the same while the HTML parser sees no
// tag: "</script>" becomes "\x3C/script>".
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
    // Names equal after this step count as one escaper. Running both would escape twice and turn
    // "&lt;" into "&amp;lt;".
    if (name == "_esc_attr" || name == "_esc_html" || name == "_esc_rcdata") return "html";
    if (name == "_esc_url_query" || name == "_esc_url") return "urlquery";
    return name;
}

std::unique_ptr<command_node> ident_command(const std::string& name, const pipe_node& p) {
    auto cmd = std::make_unique<command_node>(p.pos, p.src);
    cmd->args.push_back(std::make_unique<identifier_node>(p.pos, p.src, name, find_builtin(name)));
    return cmd;
}

// Appends the escapers s, in order, to p. Example: {{.X | urlquery}} with _esc_url_filter,
// _esc_url, _esc_attr becomes .X | _esc_url_filter | urlquery | _esc_attr. urlquery matches
// _esc_url, so it leaves the end of the pipeline and comes back at the place s gives it.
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
    // inserted holds the names of the commands kept, so an escaper the pipeline already runs is
    // not appended again.
    for (std::size_t i = 0; i < len; ++i) {
        if (p.cmds[i]->args[0]->kind == node_kind::identifier)
            inserted.insert(normalize_escaper(static_cast<identifier_node&>(*p.cmds[i]->args[0]).name));
        cmds.push_back(std::move(p.cmds[i]));
    }
    for (const std::string& name : s)
        if (!inserted.count(normalize_escaper(name))) cmds.push_back(ident_command(name, p));
    p.cmds = std::move(cmds);
}

// html and urlquery may only end a pipeline, and html may not stand in an unquoted attribute value:
// what the escaper adds after them would undo them. Gives the error context when one is misplaced.
std::optional<html_context> misplaced_predefined_escaper(const html_context& c, const action_node& n) {
    for (std::size_t pos = 0; pos < n.pipe->cmds.size(); ++pos) {
        const node& first = *n.pipe->cmds[pos]->args[0];
        if (first.kind != node_kind::identifier) continue;
        const std::string& ident = static_cast<const identifier_node&>(first).name;
        if (ident != "html" && ident != "urlquery") continue;
        const bool unquoted_attr = c.state == html_state::attr && c.delimiter == delim::space_or_tag_end;
        if (pos + 1 < n.pipe->cmds.size() || (unquoted_attr && ident == "html"))
            return error_context("predefined escaper " + base::quoted(ident) + " disallowed in template", &n, n.line);
    }
    return std::nullopt;
}

// The escaping functions a value needs where `c` stands, in the order they apply. `c` moves on where
// the value changes what follows (a slash after a value in script divides). Gives the context to
// answer instead when no value may stand there.
base::expected<std::vector<std::string>, html_context> escapers_for(html_context& c, const action_node& n) {
    // A value that begins a URL in a quoted attribute gets _esc_url_filter, _esc_url, _esc_attr:
    // the scheme is judged on the raw value, then the URL is encoded, then the result is made fit
    // for the attribute. Another order would judge or encode text already encoded.
    std::vector<std::string> s;
    switch (c.state) {
    case html_state::error:
        return base::unexpected(c);
    case html_state::url: case html_state::css_dq_str: case html_state::css_sq_str: case html_state::css_dq_url:
    case html_state::css_sq_url: case html_state::css_url:
        switch (c.url) {
        // The value begins the URL and could bring its own scheme, so it is filtered as well as
        // encoded.
        case url_part::none:
            s.push_back("_esc_url_filter");
            [[fallthrough]];
        case url_part::pre_query:
            if (c.state == html_state::css_dq_str || c.state == html_state::css_sq_str)
                s.push_back("_esc_css");
            else
                s.push_back("_esc_url");
            break;
        case url_part::query_or_frag:
            s.push_back("_esc_url_query");
            break;
        // join sets this part when branches left the URL in different parts, as {{if
        // .C}}?q={{end}} can; path or query encoding cannot be chosen then.
        case url_part::unknown:
            return base::unexpected(error_context(n.to_string() + " appears in an ambiguous context within a URL", &n, n.line));
        }
        break;
    case html_state::js:
        s.push_back("_esc_js_value");
        c.js_slash = js_ctx::div_op;  // a slash after a value divides
        break;
    case html_state::js_bq_str:
        return base::unexpected(error_context(n.to_string() + " appears in a JS template literal", &n, n.line));
    case html_state::attr_name: case html_state::tag:
        c.state = html_state::attr_name;
        s.push_back("_esc_attr_name");
        break;
    case html_state::attr: break;  // the delimiter decides, below
    case html_state::js_dq_str: case html_state::js_sq_str: s.push_back("_esc_js_string"); break;
    case html_state::js_regexp: s.push_back("_esc_js_regexp"); break;
    case html_state::css: s.push_back("_esc_css_value"); break;
    case html_state::text: s.push_back("_esc_html"); break;
    case html_state::rcdata: s.push_back("_esc_rcdata"); break;
    case html_state::srcset: s.push_back("_esc_srcset"); break;
    default:
        if (is_comment(c.state)) {
            s.push_back("_esc_comment");
            break;
        }
        return base::unexpected(error_context("unexpected state " + c.describe(), &n, n.line));
    }
    // This layer comes last because a browser decodes an attribute's references before it reads
    // the script, CSS or URL inside: in onclick="f({{.X}})" the value gets _esc_js_value, then
    // _esc_attr.
    switch (c.delimiter) {
    case delim::none: break;
    case delim::space_or_tag_end: s.push_back("_esc_unquoted_attr"); break;
    default: s.push_back("_esc_attr"); break;
    }
    return s;
}

// Walks trees and gathers the changes they need. Trees and the store's maps stay untouched until
// commit, so a failed walk is undone by dropping the escaper.
class escaper {
public:
    // orig and store are kept by reference and must outlive the escaper. output_ starts as a copy
    // of the store's contexts, so templates from earlier passes are not walked again.
    escaper(const tree_map& orig, const escape_store& store)
        : orig_(orig), store_(store), output_(store.output), loops_(std::make_shared<loop_memo>()) {}

    // Gives the context after a call of name and the mangled name for start context c. output_ is
    // asked before the body is read: escape_template_body puts an assumed context there, so a
    // template that calls itself gets an answer instead of endless recursion.
    std::pair<html_context, std::string> escape_tree(html_context c, const node* at, const std::string& name, int line) {
        std::string dname = c.mangle(name);
        // Recorded even when output_ has the answer: the filter in escape_template_body learns
        // from it that a body calls itself.
        called_.insert(dname);
        if (auto it = output_.find(dname); it != output_.end()) return {it->second, dname};
        auto it = orig_.find(name);
        if (it == orig_.end()) return {error_context("no such template " + base::quoted(name), at, line), dname};
        std::shared_ptr<tree> dt;
        if (auto d = derived_.find(dname); d != derived_.end()) {
            dt = d->second;
        } else {
            // The copy takes the edits; the original can be copied again for another start
            // context.
            dt = std::shared_ptr<tree>(it->second->copy(dname));
            derived_[dname] = dt;
        }
        return {compute_out_ctx(c, *dt), dname};
    }

    // Call it once, after a walk without errors. The copies are edited before they enter the
    // store, and calls are linked last, when the store holds the new trees beside the earlier
    // ones. emplace leaves an entry already there as it is.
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
    std::map<std::string, html_context> output_;
    std::map<std::string, std::shared_ptr<tree>> derived_;
    std::set<std::string> called_;
    std::map<action_node*, std::vector<std::string>> action_edits_;
    std::map<template_node*, std::string> template_edits_;
    std::map<text_node*, std::string> text_edits_;
    std::shared_ptr<loop_exits> range_;
    int depth_ = 0;
    // A trial pass (its findings are thrown away), or within one.
    bool trial_ = false;
    // Shared by an escaper and every trial escaper made from it. Emptied whenever a template's body is
    // escaped: a loop's context may depend on what a recursive call is assumed to end in.
    std::shared_ptr<loop_memo> loops_;

    // n may be null, as for a branch without an else. target is a plain pointer into a tree the
    // store owns, so that tree must stay in the store.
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

    // Nested nodes come back through here, so the depth check sees them. Too deep an input gives
    // an error context instead of exhausting the stack; depth_ carries over into scratch escapers.
    html_context escape(html_context c, node& n) {
        if (depth_ >= max_escape_depth || stack_exhausted())
            return error_context("templates nest too deeply to escape", &n, 0);
        ++store_.visits;
        ++depth_;
        html_context r = escape_inner(c, n);
        --depth_;
        return r;
    }

    html_context escape_inner(html_context c, node& n) {
        switch (n.kind) {
        case node_kind::action: return escape_action(c, static_cast<action_node&>(n));
        case node_kind::break_:
            c.from = &n;
            // Requires an enclosing range; without one range_ is null.
            range_->breaks.push_back(c);
            // Dead makes escape_list stop and join take the other path: after {{if
            // .X}}{{break}}{{end}} the context is the one before the if.
            return in_state(html_state::dead);
        case node_kind::continue_:
            c.from = &n;
            range_->continues.push_back(c);
            return in_state(html_state::dead);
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

    // nudge comes first because a value may start what the text only announced, such as the
    // unquoted value after title=. The choice of escapers needs that context.
    html_context escape_action(html_context c, action_node& n) {
        if (!n.pipe->decl.empty()) return c;  // an assignment prints nothing
        c = nudge(c);
        if (auto refused = misplaced_predefined_escaper(c, n)) return *refused;
        auto escapers = escapers_for(c, n);
        if (!escapers) return escapers.error();
        action_edits_[&n] = std::move(*escapers);
        return c;
    }

    // An error wins and a dead path yields to the other. A difference in just the URL part or just
    // the slash becomes unknown instead of failing here; an unknown URL part is refused later, if
    // a value follows in it.
    static html_context join(html_context a, html_context b, const node* n, const std::string& name) {
        if (a.state == html_state::error) return a;
        if (b.state == html_state::error) return b;
        if (a.state == html_state::dead) return b;
        if (b.state == html_state::dead) return a;
        if (a.equivalent(b)) return a;
        html_context c = a;
        c.url = b.url;
        if (c.equivalent(b)) {
            c.url = url_part::unknown;  // they differ only in the part of the URL
            return c;
        }
        c = a;
        c.js_slash = b.js_slash;
        if (c.equivalent(b)) {
            c.js_slash = js_ctx::unknown;
            return c;
        }
        // a nudged context may join an unnudged one: <p title={{if .C}}{{.}}{{end}}
        html_context na = nudge(a), nb = nudge(b);
        // Both are nudged and joined again if that changes either one; a pair it leaves alone goes
        // to the error, which ends the recursion.
        if (!(na.equivalent(a) && nb.equivalent(b))) {
            html_context e = join(na, nb, n, name);
            if (e.state != html_state::error) return e;
        }
        return error_context("{{" + name + "}} branches end in different contexts: " + a.describe() + ", " + b.describe(), n, 0);
    }

    // c0 is where the body ends by running through. escape_inner has set from on the exits, so a
    // message names the line of the break or continue.
    static html_context join_range(html_context c0, const loop_exits& rc) {
        for (const auto& [exits, word] : {std::pair{&rc.breaks, "break"}, std::pair{&rc.continues, "continue"}}) {
            for (const html_context& c : *exits) {
                c0 = join(c0, c, c.from, "range");
                if (c0.state == html_state::error) {
                    c0.error->line = c.from->line;
                    c0.error->description = std::string("at range loop ") + word + ": " + c0.error->description;
                    return c0;
                }
            }
        }
        return c0;
    }

    html_context escape_branch(html_context c, branch_node& n, const std::string& name) {
        const bool is_range = name == "range";
        // a loop's breaks and continues are its own, so a trial pass may take its end from the memo
        if (!is_range || !trial_) return escape_branch_once(c, n, name);
        // If three nested loops all move the context and each walks its body twice, the innermost
        // body is walked 2 * 2 * 2 = 8 times. The memo cuts this to once per start context in a
        // trial.
        const loop_key key = key_of(&n, c);
        if (auto known = loops_->find(key); known != loops_->end()) return known->second;
        html_context end = escape_branch_once(c, n, name);
        // a failure is not kept: its text is added to on the way out
        if (end.state != html_state::error) loops_->emplace(key, end);
        return end;
    }

    // range_ is pushed before a loop's body is walked and popped on each way out, errors included;
    // otherwise later breaks would go to a finished loop.
    html_context escape_branch_once(html_context c, branch_node& n, const std::string& name) {
        bool is_range = name == "range";
        if (is_range) range_ = std::make_shared<loop_exits>(loop_exits{range_, {}, {}});
        html_context c0 = escape_list(c, n.list.get());
        if (is_range) {
            if (c0.state != html_state::error) c0 = join_range(c0, *range_);
            range_ = range_->outer;
            if (c0.state == html_state::error) return c0;
        }
        // The body may run again: it must end where it started. Run again from where the first pass
        // started, it would only repeat that pass, which would make nested loops exponential.
        if (is_range && !c0.equivalent(c)) {
            range_ = std::make_shared<loop_exits>(loop_exits{range_, {}, {}});
            // Starts where the first walk ended and has no filter, so the first walk's edits stand
            // and these are dropped. Its breaks still land in range_, which the scratch escaper
            // shares, and are joined below.
            html_context c1 = escape_list_conditionally(c0, n.list.get(), nullptr).first;
            c0 = join(c0, c1, &n, name);
            if (c0.state == html_state::error) {
                range_ = range_->outer;
                c0.error->line = n.line;
                c0.error->description = "on range loop re-entry: " + c0.error->description;
                return c0;
            }
            c0 = join_range(c0, *range_);
            range_ = range_->outer;
            if (c0.state == html_state::error) return c0;
        }
        // The else list runs instead of the body, so it starts from c. If there is none, c itself
        // is joined: {{if .X}}<b title="{{end}} fails, as one path is in a tag and the other in
        // text. A loop has popped range_ by now, so a break in its else belongs to the loop around
        // it.
        html_context c1 = escape_list(c, n.else_list.get());
        return join(c0, c1, &n, name);
    }

    html_context escape_list(html_context c, list_node* n) {
        if (n == nullptr) return c;
        for (auto& m : n->nodes) {
            c = escape(c, *m);
            if (c.state == html_state::dead) break;
        }
        return c;
    }

    using filter_fn = std::function<bool(escaper&, const html_context&)>;

    // Escapes a list on a scratch escaper; keeps its findings only when the filter accepts them.
    std::pair<html_context, bool> escape_list_conditionally(html_context c, list_node* n, const filter_fn& filter) {
        escaper e1(orig_, store_);
        e1.output_ = output_;
        e1.range_ = range_;
        e1.depth_ = depth_;
        // Without a filter nothing can be kept, so the pass is a trial. One with a filter may be
        // kept and, unless inside a trial, must walk its loops in full, because a memo hit records
        // no edits.
        e1.trial_ = trial_ || !filter;
        e1.loops_ = loops_;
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

    // The first attempt fails if the body ends in an error, or if it calls itself and ends
    // elsewhere than assumed. An error from the body is returned as it is, since it says more than
    // the message here.
    html_context compute_out_ctx(html_context c, tree& t) {
        auto [c1, ok] = escape_template_body(c, t);
        if (!ok) {
            // assume what the first attempt ended in, and look for a fixed point
            auto [c2, ok2] = escape_template_body(c1, t);
            if (ok2) {
                c1 = c2;
                ok = true;
            }
        }
        if (!ok && c1.state != html_state::error)
            return error_context("cannot compute output context for template " + t.name, t.root.get(), 0);
        return c1;
    }

    // Walks t's body while calls of t are answered with c. A recursive body is kept only if it
    // ends in c, because only then was that answer right.
    std::pair<html_context, bool> escape_template_body(html_context c, tree& t) {
        std::string name = t.name;
        filter_fn filter = [c, name](escaper& e1, const html_context& c1) {
            if (c1.state == html_state::error) return false;
            if (!e1.called_.count(name)) return true;  // not recursive: the result is exact
            return c.equivalent(c1);
        };
        // a recursive call takes the assumed output context instead of recurring forever
        output_[name] = c;
        loops_->clear();
        auto result = escape_list_conditionally(c, t.root.get(), filter);
        // Ends found under this assumption must not serve a walk outside it.
        loops_->clear();
        return result;
    }

    // written is the end of the input already dealt with, so the bytes from there to i are
    // unchanged and not yet in b. s looks into n.text, which stays as it is until commit.
    html_context escape_text(html_context c, text_node& n) {
        std::string_view s = n.text;
        std::size_t written = 0, i = 0;
        std::string b;
        while (i != s.size()) {
            auto [c1, nread] = context_after_text(c, s.substr(i));
            std::size_t i1 = i + nread;
            if (c.state == html_state::text || c.state == html_state::rcdata) {
                std::size_t end = i1;
                // A stretch that left text ends in a tag opener, its last "<", which stays. Of "1
                // < 2 <b" the "<" at 6 stays and the one at 2 becomes "&lt;", with written then 3.
                if (c1.state != c.state) {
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
            } else if (is_comment(c.state) && c.delimiter == delim::none) {
                // comments are dropped; a JS block comment still separates, as a blank or a line break
                if (c.state == html_state::js_block_cmt) {
                    std::string_view cm = s.substr(written, i1 - written);
                    bool nl = cm.find_first_of("\n\r") != std::string_view::npos ||
                              cm.find("\xE2\x80\xA8") != std::string_view::npos ||
                              cm.find("\xE2\x80\xA9") != std::string_view::npos;
                    b += nl ? '\n' : ' ';
                } else if (c.state == html_state::css_block_cmt) {
                    b += ' ';
                }
                written = i1;
            }
            if (c.state != c1.state && is_comment(c1.state) && c1.delimiter == delim::none) {
                std::size_t cs = i1 - 2;
                if (c1.state == html_state::html_cmt || c1.state == html_state::js_html_open_cmt) cs -= 2;
                else if (c1.state == html_state::js_html_close_cmt) cs -= 1;
                b.append(s.substr(written, cs - written));
                written = i1;
            }
            if (is_in_script_literal(c.state) && contains_special_script_tag(s.substr(i, i1 - i))) {
                b.append(s.substr(written, i - written));
                b += escape_special_script_tags(s.substr(i, i1 - i));
                written = i1;
            }
            if (c1.state == html_state::error && c1.error && c1.error->where.empty()) c1.error->where = location_of(n);
            // A step that neither reads a byte nor changes the state would repeat forever.
            if (i == i1 && c.state == c1.state) return error_context("no progress reading text", &n, 0);
            c = c1;
            i = i1;
        }
        // written is 0 if nothing changed, and the node gets no edit. A text that ends inside a
        // dropped comment loses its tail with it.
        if (written != 0 && c.state != html_state::error) {
            if (!is_comment(c.state) || c.delimiter != delim::none) b.append(s.substr(written));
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

base::expected<void, error> escape_for_execution(const tree_map& originals, escape_store& store, const std::string& name) {
    if (auto f = store.failures.find(name); f != store.failures.end()) return base::unexpected(f->second);
    // A template escaped because another called it has its context in output but is not in ready;
    // it still needs the check of where it ends.
    if (store.ready.count(name)) return {};
    std::string failure;
    {
        escaper e(originals, store);
        auto [c, dname] = e.escape_tree(html_context{}, nullptr, name, 0);
        if (c.error)
            failure = error_text(*c.error, name);
        else if (c.state != html_state::text)
            failure = "template: " + name + ": ends in a non-text context: " + c.describe();
        // A failed walk leaves trees and output as they were. Ending inside a tag or script is
        // fine for a called template, but not for a start.
        if (failure.empty()) e.commit(store);
    }
    if (!failure.empty()) {
        store.failures[name] = error{failure};
        return base::unexpected(error{std::move(failure)});
    }
    store.ready[name] = true;
    return {};
}

}  // namespace tally::tmpl::detail
