/*
 * Turns one template text into a set of named trees by recursive descent over a token list made
 * beforehand by lex(). Top-level text and actions go to the file's own tree, while each define or
 * block body becomes a separate tree in the same set. The methods share a cursor into the tokens,
 * the variable names in scope, the range nesting and the line of the latest action. A syntax error
 * is thrown as a parse_failure from wherever it is found and becomes an error value in
 * parse_text(), so a partial set is not returned.
 */
#include "tmpl/parser.hpp"

#include <vector>

#include "base/quote.hpp"
#include "tmpl/builtins.hpp"
#include "tmpl/lexer.hpp"
#include "tmpl/stack_guard.hpp"
#include "tmpl/strconv.hpp"

namespace tally::tmpl::detail {

namespace {

// item_list() and pipeline() each take a level while they run; 10000 may be open at once and the
// next one fails.
constexpr int max_depth = 10000;

// Carries the finished message out of the recursion. It does not derive from std::exception, so a
// handler for that type would not stop it.
struct parse_failure {
    std::string text;
};

// The tokens do not change after the constructor, so the references handed out by next() and the
// peeks stay valid while the cursor moves on.
class parser {
public:
    // toks must not be empty, since back() is read at once. The set is kept by reference and must
    // outlive the parser.
    parser(std::shared_ptr<const source> src, std::vector<token> toks, tree_map& set)
        : src_(std::move(src)), toks_(std::move(toks)), set_(set) {
        // the last token (eof or error) repeats, so that reading past it stays on it
        token last = toks_.back();
        // next() stops advancing at the final entry, so a backup() there lands on an earlier copy
        // of the same token.
        for (int k = 0; k < 8; ++k) toks_.push_back(last);
    }

    // Handles the top level, which is where a define is accepted; in a nested body the keyword
    // ends up in pipeline() and is rejected.
    void parse_file(const std::string& name) {
        auto t = std::make_unique<tree>();
        t->name = name;
        t->src = src_;
        vars_ = {"$"};
        t->root = std::make_unique<list_node>(peek().pos, s());
        while (peek().type != tok::eof) {
            if (peek().type == tok::left_delim) {
                // Looks past the delimiter and spaces for a define. For anything else the cursor
                // returns to the delimiter, so that text_or_action() reads the action from its
                // start and notes its line.
                std::size_t save = idx_;
                next();
                if (next_non_space().type == tok::define) {
                    parse_definition();
                    continue;
                }
                idx_ = save;
            }
            std::unique_ptr<node> n = text_or_action();
            // No body is open at this level, so an end or else has nothing to close.
            if (n->kind == node_kind::end || n->kind == node_kind::else_) errorf("unexpected " + n->to_string());
            t->root->nodes.push_back(std::move(n));
        }
        // Added after the defines and blocks found inside the file, so a clash with one that has
        // the file's own name shows up here.
        add(std::move(t));
    }

private:
    std::shared_ptr<const source> src_;
    std::vector<token> toks_;
    tree_map& set_;
    // idx_ is the next token to read; high_ is the furthest one looked at and stays put when the
    // cursor moves back.
    std::size_t idx_ = 0, high_ = 0;
    // Names in scope, with their leading $; branch_control() cuts the list back to its former size
    // when a branch ends.
    std::vector<std::string> vars_;
    // Number of range bodies open in the current tree; break and continue need at least one.
    int range_depth_ = 0;
    // Line of the most recently opened action, or 0 before the first and once an action is done.
    // unexpected() uses it to point at the start of an action that spans lines.
    int action_line_ = 0;
    int depth_ = 0;

    // Nodes are given this raw pointer; the shared_ptr in each tree is what keeps the source alive
    // for them.
    const source* s() const { return src_.get(); }

    [[noreturn]] void errorf(const std::string& msg) const {
        int line = toks_[high_].line;
        throw parse_failure{"template: " + src_->parse_name + ":" + std::to_string(line) + ": " + msg};
    }

    const token& next() {
        const token& t = toks_[idx_];
        if (idx_ > high_) high_ = idx_;
        if (idx_ + 1 < toks_.size()) ++idx_;
        return t;
    }
    // Must follow a next(): idx_ is unsigned and is not checked against 0.
    void backup() { --idx_; }
    const token& peek() {
        if (idx_ > high_) high_ = idx_;
        return toks_[idx_];
    }
    const token& next_non_space() {
        for (;;) {
            const token& t = next();
            if (t.type != tok::space) return t;
        }
    }
    // Spaces in front of the token stay consumed, as the token alone is put back. A caller that
    // may need them again takes a mark() first.
    const token& peek_non_space() {
        const token& t = next_non_space();
        backup();
        return t;
    }
    std::size_t mark() const { return idx_; }
    void reset(std::size_t m) { idx_ = m; }

    [[noreturn]] void unexpected(const token& t, const std::string& context) const {
        if (t.type == tok::error) {
            std::string extra;
            if (action_line_ != 0 && action_line_ != t.line) {
                extra = " in action started at " + src_->parse_name + ":" + std::to_string(action_line_);
                if (t.message.ends_with(" action")) extra = extra.substr(std::string_view(" in action").size());
            }
            errorf(t.message + extra);
        }
        errorf("unexpected " + describe(t) + " in " + context);
    }

    const token& expect(tok type, const std::string& context) {
        const token& t = next_non_space();
        if (t.type != type) unexpected(t, context);
        return t;
    }

    // Called from the constructor of depth_scope. If it throws, leave() does not run, which is
    // harmless because the failure ends the whole parse.
    void enter() {
        if (++depth_ > max_depth || stack_exhausted()) errorf("max expression depth exceeded");
    }
    void leave() { --depth_; }
    struct depth_scope {
        parser& p;
        explicit depth_scope(parser& pp) : p(pp) { p.enter(); }
        ~depth_scope() { p.leave(); }
    };

    // Keeps one tree per name. An empty tree is replaced by a later one, and a later empty tree is
    // dropped, so two trees clash only when is_empty_tree() finds neither of them empty.
    void add(std::unique_ptr<tree> t) {
        auto it = set_.find(t->name);
        if (it == set_.end() || is_empty_tree(it->second->root.get())) {
            std::string name = t->name;
            set_[name] = std::move(t);
            return;
        }
        if (!is_empty_tree(t->root.get())) errorf("template: multiple definition of template " + base::quoted(t->name));
    }

    // A define or block body is a tree of its own: it sees no variables of the enclosing text.
    struct tree_scope {
        parser& p;
        std::vector<std::string> vars;
        int range_depth, action_line;
        // The destructor puts the saved state back, also when a failure unwinds through it. With
        // range_depth_ at 0, a break in a block body is rejected even if the block itself stands
        // inside a range.
        explicit tree_scope(parser& pp)
            : p(pp), vars(std::move(pp.vars_)), range_depth(pp.range_depth_), action_line(pp.action_line_) {
            p.vars_ = {"$"};
            p.range_depth_ = 0;
            p.action_line_ = 0;
        }
        ~tree_scope() {
            p.vars_ = std::move(vars);
            p.range_depth_ = range_depth;
            p.action_line_ = action_line;
        }
    };

    // Starts behind the define keyword, which parse_file() has already read, and runs through the
    // matching end.
    void parse_definition() {
        const std::string context = "define clause";
        const token& name_tok = next_non_space();
        if (name_tok.type != tok::string && name_tok.type != tok::raw_string) unexpected(name_tok, context);
        auto name = unquote(name_tok.val);
        if (!name) errorf("invalid syntax");
        expect(tok::right_delim, context);
        auto t = std::make_unique<tree>();
        t->name = *name;
        t->src = src_;
        {
            tree_scope scope(*this);
            auto [list, end] = item_list();
            // item_list() also stops at an else, which cannot belong to a define.
            if (end->kind != node_kind::end) errorf("unexpected " + end->to_string() + " in " + context);
            t->root = std::move(list);
        }
        add(std::move(t));
    }

    // Reads nodes up to an end or else and returns that marker beside the list, leaving the caller
    // to decide whether it fits here. Reaching the end of the text first is an error, since a body
    // must be closed.
    std::pair<std::unique_ptr<list_node>, std::unique_ptr<node>> item_list() {
        depth_scope guard(*this);
        auto list = std::make_unique<list_node>(peek_non_space().pos, s());
        while (peek_non_space().type != tok::eof) {
            std::unique_ptr<node> n = text_or_action();
            if (n->kind == node_kind::end || n->kind == node_kind::else_) return {std::move(list), std::move(n)};
            list->nodes.push_back(std::move(n));
        }
        errorf("unexpected EOF");
    }

    std::unique_ptr<node> text_or_action() {
        const token& t = next_non_space();
        switch (t.type) {
        case tok::text:
            return std::make_unique<text_node>(t.pos, s(), std::string(t.val));
        case tok::left_delim: {
            action_line_ = t.line;
            std::unique_ptr<node> n = action();
            // Cleared so that an error token met later, outside an action, is not blamed on one
            // that is already closed.
            action_line_ = 0;
            return n;
        }
        default:
            unexpected(t, "input");
        }
    }

    std::unique_ptr<node> action() {
        const token& t = next_non_space();
        switch (t.type) {
        case tok::block: return block_control();
        case tok::break_: return break_control(t, "{{break}}", node_kind::break_);
        case tok::continue_: return break_control(t, "{{continue}}", node_kind::continue_);
        case tok::else_: return else_control();
        case tok::end: return end_control();
        case tok::if_: return branch_control(node_kind::if_, "if");
        case tok::range: return branch_control(node_kind::range, "range");
        case tok::template_: return template_control();
        case tok::with: return branch_control(node_kind::with, "with");
        default: break;
        }
        // Not a control keyword, so the token is part of the pipeline, which has to read it
        // itself.
        backup();
        const token& first = peek();
        std::size_t pos = first.pos;
        int line = first.line;
        return std::make_unique<action_node>(pos, line, s(), pipeline("command", tok::right_delim));
    }

    // The delimiter is checked before the nesting, so {{break 1}} is reported as an unexpected
    // token even outside a range.
    std::unique_ptr<node> break_control(const token& kw, const std::string& what, node_kind kind) {
        std::size_t pos = kw.pos;
        int line = kw.line;
        const token& t = next_non_space();
        if (t.type != tok::right_delim) unexpected(t, what);
        if (range_depth_ == 0) errorf(what + " outside {{range}}");
        return std::make_unique<marker_node>(kind, pos, line, s());
    }

    // For "else if" and "else with" the keyword stays unread, so that branch_control() finds it
    // with peek(). Where it does not suit the enclosing branch, as in a range with "else if", the
    // following item_list() meets the keyword and rejects it.
    std::unique_ptr<node> else_control() {
        const token& p = peek_non_space();
        if (p.type == tok::if_ || p.type == tok::with) return std::make_unique<marker_node>(node_kind::else_, p.pos, p.line, s());
        const token& t = expect(tok::right_delim, "else");
        return std::make_unique<marker_node>(node_kind::else_, t.pos, t.line, s());
    }

    std::unique_ptr<node> end_control() {
        const token& t = expect(tok::right_delim, "end");
        return std::make_unique<marker_node>(node_kind::end, t.pos, t.line, s());
    }

    // Reads the pipeline, the body and an optional else through the end. vars_ is cut back only
    // after the else part, so names declared in the pipeline are known in both branches.
    std::unique_ptr<node> branch_control(node_kind kind, const std::string& context) {
        std::size_t saved_vars = vars_.size();
        auto b = std::make_unique<branch_node>(kind, 0, 0, s());
        b->pipe = pipeline(context, tok::right_delim);
        b->pos = b->pipe->pos;
        b->line = b->pipe->line;
        if (context == "range") ++range_depth_;
        auto [list, next_node] = item_list();
        // Lowered before the else list is read: a break in there needs another range further out.
        if (context == "range") --range_depth_;
        b->list = std::move(list);
        if (next_node->kind == node_kind::else_) {
            if (context == "if" && peek().type == tok::if_) {
                // "{{else if p}}" reads as "{{else}}{{if p}}...{{end}}{{end}}": the inner if takes the end
                next();
                b->else_list = std::make_unique<list_node>(next_node->pos, s());
                b->else_list->nodes.push_back(branch_control(node_kind::if_, "if"));
            } else if (context == "with" && peek().type == tok::with) {
                next();
                b->else_list = std::make_unique<list_node>(next_node->pos, s());
                b->else_list->nodes.push_back(branch_control(node_kind::with, "with"));
            } else {
                // Only an end may close the else part; a second else is reported here.
                auto [else_list, end] = item_list();
                if (end->kind != node_kind::end) errorf("expected end; found " + end->to_string());
                b->else_list = std::move(else_list);
            }
        }
        vars_.resize(saved_vars);
        return b;
    }

    std::string template_name(const token& t, const std::string& context) {
        if (t.type != tok::string && t.type != tok::raw_string) unexpected(t, context);
        auto name = unquote(t.val);
        if (!name) errorf("invalid syntax");
        return *name;
    }

    std::unique_ptr<node> template_control() {
        const std::string context = "template clause";
        const token& t = next_non_space();
        std::size_t pos = t.pos;
        int line = t.line;
        std::string name = template_name(t, context);
        std::unique_ptr<pipe_node> pipe;
        // The pipeline is optional. When the delimiter directly follows the name, pipe stays null;
        // otherwise the token goes back to be read as the pipeline's first.
        if (next_non_space().type != tok::right_delim) {
            backup();
            pipe = pipeline(context, tok::right_delim);
        }
        return std::make_unique<template_node>(pos, line, s(), std::move(name), std::move(pipe));
    }

    // Works as a define and a template action in one: the body goes into the set under its name,
    // and the returned template_node carries that name and the pipeline. Unlike in a template
    // action, the pipeline is required, as check_pipeline() refuses an empty one.
    std::unique_ptr<node> block_control() {
        const std::string context = "block clause";
        const token& t = next_non_space();
        std::size_t pos = t.pos;
        int line = t.line;
        std::string name = template_name(t, context);
        // Read before the scope is entered, so it can use the enclosing variables, which the body
        // cannot.
        std::unique_ptr<pipe_node> pipe = pipeline(context, tok::right_delim);
        auto body = std::make_unique<tree>();
        body->name = name;
        body->src = src_;
        {
            tree_scope scope(*this);
            auto [list, end] = item_list();
            if (end->kind != node_kind::end) errorf("unexpected " + end->to_string() + " in " + context);
            body->root = std::move(list);
        }
        add(std::move(body));
        return std::make_unique<template_node>(pos, line, s(), std::move(name), std::move(pipe));
    }

    // Reads optional declarations, then commands, up to and including the end token: a right
    // delimiter for an action, a right parenthesis for a nested pipeline.
    std::unique_ptr<pipe_node> pipeline(const std::string& context, tok end) {
        depth_scope guard(*this);
        const token& first = peek_non_space();
        auto pipe = std::make_unique<pipe_node>(first.pos, first.line, s());
    decls:
        if (const token& v = peek_non_space(); v.type == tok::variable) {
            // Looking past the variable swallows the space behind it, which command() needs to
            // tell arguments apart. If no declaration follows, as in "$x 1", reset() restores
            // both; one backup() would get no further than the space.
            std::size_t at_var = mark();
            const token& var = next();
            const token& nx = peek_non_space();
            if (nx.type == tok::assign || nx.type == tok::declare) {
                pipe->is_assign = nx.type == tok::assign;
                next_non_space();
                pipe->decl.push_back(std::make_unique<variable_node>(var.pos, s(), std::vector<std::string>{std::string(var.val)}));
                // term() checks variables against this list; the name stays known until the
                // enclosing branch or tree ends.
                vars_.emplace_back(var.val);
            } else if (nx.type == tok::char_ && nx.val == ",") {
                next_non_space();
                pipe->decl.push_back(std::make_unique<variable_node>(var.pos, s(), std::vector<std::string>{std::string(var.val)}));
                vars_.emplace_back(var.val);
                // For "range $i, $v := .Items" the first pass stores $i at the comma, finds a
                // count of 1 and jumps back; the second stores $v at the := and goes on to the
                // commands. Another comma would find a count of 2 and fail, as a comma outside a
                // range does at once.
                if (context == "range" && pipe->decl.size() < 2) {
                    tok t = peek_non_space().type;
                    if (t == tok::variable || t == tok::right_delim || t == tok::right_paren) goto decls;
                    errorf("range can only initialize variables");
                }
                errorf("too many declarations in " + context);
            } else {
                reset(at_var);
            }
        }
        for (;;) {
            const token& t = next_non_space();
            if (t.type == end) {
                check_pipeline(*pipe, context);
                return pipe;
            }
            switch (t.type) {
            case tok::boolean: case tok::char_constant: case tok::complex_: case tok::dot: case tok::field:
            case tok::identifier: case tok::number: case tok::nil: case tok::raw_string: case tok::string:
            case tok::variable: case tok::left_paren:
                // command() reads its first token itself. It stops in front of either kind of
                // closer, so one that is not this pipeline's own comes round to the default case
                // and fails.
                backup();
                pipe->cmds.push_back(command());
                break;
            default:
                unexpected(t, context);
            }
        }
    }

    // A constant, nil or dot may only open a pipeline: "1 | 2" fails at i = 1, reported as stage
    // 2. args[0] exists because command() does not return a command without arguments.
    void check_pipeline(const pipe_node& pipe, const std::string& context) {
        if (pipe.cmds.empty()) errorf("missing value for " + context);
        for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
            switch (pipe.cmds[i]->args[0]->kind) {
            case node_kind::boolean: case node_kind::dot: case node_kind::nil: case node_kind::number:
            case node_kind::string:
                errorf("non executable command in pipeline stage " + std::to_string(i + 1));
            default:
                break;
            }
        }
    }

    // Collects operands until a pipe, which it consumes, or a closer, which it leaves for
    // pipeline(). Operands must be separated by a space; another token directly behind one is
    // unexpected.
    std::unique_ptr<command_node> command() {
        auto cmd = std::make_unique<command_node>(peek_non_space().pos, s());
        for (;;) {
            peek_non_space();
            // Null when a space was followed by something that is no operand, such as the
            // delimiter in "{{.X }}". That token is still unread and is judged below.
            std::unique_ptr<node> op = operand();
            if (op) cmd->args.push_back(std::move(op));
            const token& t = next();
            if (t.type == tok::space) continue;
            if (t.type == tok::right_delim || t.type == tok::right_paren) {
                backup();
            } else if (t.type != tok::pipe) {
                unexpected(t, "operand");
            }
            break;
        }
        if (cmd->args.empty()) errorf("empty command");
        return cmd;
    }

    // Joins fields written directly behind a term to it: ".A.B" becomes one field node holding A
    // and B, and "$x.Name" one variable node, while a function or parenthesis is wrapped in a
    // chain node. peek() is used because a space matters: ".A .B" is two arguments.
    std::unique_ptr<node> operand() {
        std::unique_ptr<node> n = term();
        if (!n) return nullptr;
        if (peek().type == tok::field) {
            std::size_t chain_pos = peek().pos;
            std::vector<std::string> fields;
            while (peek().type == tok::field) fields.emplace_back(next().val.substr(1));
            switch (n->kind) {
            case node_kind::field: {
                auto* f = static_cast<field_node*>(n.get());
                for (auto& x : fields) f->ident.push_back(std::move(x));
                return n;
            }
            case node_kind::variable: {
                auto* v = static_cast<variable_node*>(n.get());
                for (auto& x : fields) v->ident.push_back(std::move(x));
                return n;
            }
            case node_kind::boolean: case node_kind::string: case node_kind::number: case node_kind::nil:
            case node_kind::dot:
                errorf("unexpected . after term " + base::quoted(n->to_string()));
            default: {
                auto c = std::make_unique<chain_node>(chain_pos, s(), std::move(n));
                c->fields = std::move(fields);
                return c;
            }
            }
        }
        return n;
    }

    std::unique_ptr<node> term() {
        const token& t = next_non_space();
        switch (t.type) {
        case tok::identifier: {
            // Function names are resolved during parsing, so an unknown one fails the parse, and
            // the node keeps the entry found.
            const builtin* fn = find_public_builtin(t.val);
            if (fn == nullptr) errorf("function " + base::quoted(t.val) + " not defined");
            return std::make_unique<identifier_node>(t.pos, s(), std::string(t.val), fn);
        }
        case tok::dot:
            return std::make_unique<dot_node>(t.pos, s());
        case tok::nil:
            return std::make_unique<nil_node>(t.pos, s());
        case tok::variable: {
            std::string name(t.val);
            for (const auto& v : vars_)
                if (v == name) return std::make_unique<variable_node>(t.pos, s(), std::vector<std::string>{name});
            errorf("undefined variable " + base::quoted(name));
        }
        case tok::field: {
            std::vector<std::string> id{std::string(t.val.substr(1))};
            return std::make_unique<field_node>(t.pos, s(), std::move(id));
        }
        case tok::boolean:
            return std::make_unique<bool_node>(t.pos, s(), t.val == "true");
        case tok::char_constant: case tok::complex_: case tok::number:
            return number(t);
        case tok::left_paren:
            // The nested call consumes the closing parenthesis and takes one more level of depth.
            return pipeline("parenthesized pipeline", tok::right_paren);
        case tok::string: case tok::raw_string: {
            auto text = unquote(t.val);
            if (!text) errorf("invalid syntax");
            return std::make_unique<string_node>(t.pos, s(), std::string(t.val), std::move(*text));
        }
        default:
            // The token is left for command(), which decides whether it may end the operands.
            backup();
            return nullptr;
        }
    }

    // Scans from the right for the sign between the parts, passing over exponent signs. In
    // "1e+2-3e-4i" the minus behind the e is skipped and the next one splits the text into "1e+2"
    // and "-3e-4", with the last character dropped. A sign at index 0 belongs to the real part and
    // is not tried.
    static bool valid_complex(std::string_view text) {
        // real part, then a signed imaginary part ending in i
        for (std::size_t k = text.size() - 1; k > 0; --k) {
            char c = text[k];
            if ((c == '+' || c == '-') && text[k - 1] != 'e' && text[k - 1] != 'E' && text[k - 1] != 'p' &&
                text[k - 1] != 'P') {
                std::string_view re = text.substr(0, k), im = text.substr(k, text.size() - k - 1);
                return (parse_float(re) || parse_int(re)) && (parse_float(im) || parse_int(im));
            }
        }
        return false;
    }

    // Sets a flag and a value for each kind the literal can serve as. Complex literals are checked
    // for syntax and flagged, but no value is stored for them.
    std::unique_ptr<node> number(const token& t) {
        auto n = std::make_unique<number_node>(t.pos, s(), std::string(t.val));
        std::string_view text = t.val;
        if (t.type == tok::char_constant) {
            auto ch = unquote_char(text.substr(1), '\'');
            if (!ch) errorf("invalid syntax");
            // Exactly the closing quote must remain after one character: 'ab' leaves "b'" and
            // fails.
            if (ch->tail != "'") errorf("malformed character constant: " + std::string(text));
            n->int_value = static_cast<std::int64_t>(ch->value);
            n->uint_value = static_cast<std::uint64_t>(ch->value);
            n->float_value = static_cast<double>(ch->value);
            n->is_int = n->is_uint = n->is_float = true;
            return n;
        }
        if (t.type == tok::complex_) {
            if (!valid_complex(text)) errorf("illegal number syntax: " + base::quoted(text));
            n->is_complex = true;
            return n;
        }
        // A purely imaginary number such as 2i. If the part before the i is no float, the text
        // goes on to the checks below.
        if (!text.empty() && text.back() == 'i') {
            if (parse_float(text.substr(0, text.size() - 1))) {
                n->is_complex = true;
                return n;
            }
        }
        auto u = parse_uint(text);
        if (u) {
            n->is_uint = true;
            n->uint_value = *u;
        }
        auto i = parse_int(text);
        if (i) {
            n->is_int = true;
            n->int_value = *i;
            // Zero counts as unsigned too, whatever parse_uint() made of its spelling, as with
            // "-0".
            if (*i == 0) {
                n->is_uint = true;
                n->uint_value = 0;
            }
        }
        // The signed value comes first; the unsigned one serves integers from 9223372036854775808
        // up, which do not fit in int64.
        if (n->is_int) {
            n->is_float = true;
            n->float_value = static_cast<double>(n->int_value);
        } else if (n->is_uint) {
            n->is_float = true;
            n->float_value = static_cast<double>(n->uint_value);
        } else if (auto f = parse_float(text)) {
            // Without a point or exponent the text is an integer, so getting here means it fits
            // neither integer type, as with 18446744073709551616.
            if (text.find_first_of(".eEpP") == std::string_view::npos) errorf("integer overflow: " + std::string(text));
            n->is_float = true;
            n->float_value = *f;
            double v = *f;
            // The range is tested before the cast, because converting an out-of-range double is
            // undefined; the upper bound is excluded as it is one past the largest int64. The cast
            // back detects a fraction: 1e3 is also the integer 1000, while 1.5 becomes 1 and stays
            // a float only.
            if (v >= -9223372036854775808.0 && v < 9223372036854775808.0 && static_cast<double>(static_cast<std::int64_t>(v)) == v) {
                n->is_int = true;
                n->int_value = static_cast<std::int64_t>(v);
            }
            // Same test for unsigned: -2.0 is refused, while 9.3e18, too large for int64, is
            // accepted.
            if (v >= 0 && v < 18446744073709551616.0 && static_cast<double>(static_cast<std::uint64_t>(v)) == v) {
                n->is_uint = true;
                n->uint_value = static_cast<std::uint64_t>(v);
            }
        }
        if (!n->is_int && !n->is_uint && !n->is_float) errorf("illegal number syntax: " + base::quoted(text));
        return n;
    }
};

}  // namespace

// The name serves both as the prefix of error messages and as the name of the file's own tree. The
// tokens view into src->text, so that copy is made before lexing and must not change while the
// parser runs.
base::expected<tree_map, error> parse_text(std::string_view name, std::string_view text) {
    auto src = std::make_shared<source>();
    src->parse_name = std::string(name);
    src->text = std::string(text);
    tree_map set;
    try {
        parser p(src, lex(src->text), set);
        p.parse_file(std::string(name));
    } catch (parse_failure& f) {
        return base::unexpected(error{std::move(f.text)});
    }
    return set;
}

}  // namespace tally::tmpl::detail
