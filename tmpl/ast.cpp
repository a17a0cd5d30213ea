/*
 * Turns parse tree nodes back into template source, deep-copies the nodes that own children, and
 * describes a node for error messages. write appends to one string passed down through the
 * recursion, so a parent adds its own punctuation around what its children append. Copying
 * recurses too: a copy constructor here clones each child, and the child's clone calls its own
 * copy constructor. location_of works from the source text, while context_of works from the
 * printed form.
 */
#include "tmpl/ast.hpp"

#include "base/quote.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "tmpl/strconv.hpp"
#include "tmpl/unicode.hpp"

namespace tally::tmpl::detail {

// Children are cloned through the virtual clone, which keeps their concrete types; entries must
// not be null.
list_node::list_node(const list_node& o) : node(o) {
    nodes.reserve(o.nodes.size());
    for (const auto& n : o.nodes) nodes.push_back(n->clone());
}

void list_node::write(std::string& out) const {
    for (const auto& n : nodes) n->write(out);
}

void variable_node::write(std::string& out) const {
    for (std::size_t i = 0; i < ident.size(); ++i) {
        if (i > 0) out += ".";
        out += ident[i];
    }
}

command_node::command_node(const command_node& o) : node(o) {
    args.reserve(o.args.size());
    for (const auto& a : o.args) args.push_back(a->clone());
}

void command_node::write(std::string& out) const {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += " ";
        // A pipe used as an argument needs its parentheses back: without them, print (len .X)
        // would come out as print len .X, a different command.
        if (args[i]->kind == node_kind::pipe) {
            out += "(";
            args[i]->write(out);
            out += ")";
        } else {
            args[i]->write(out);
        }
    }
}

pipe_node::pipe_node(const pipe_node& o) : node(o), is_assign(o.is_assign) {
    for (const auto& d : o.decl) decl.push_back(clone_of(d));
    for (const auto& c : o.cmds) cmds.push_back(clone_of(c));
}

void pipe_node::write(std::string& out) const {
    if (!decl.empty()) {
        for (std::size_t i = 0; i < decl.size(); ++i) {
            if (i > 0) out += ", ";
            decl[i]->write(out);
        }
        out += is_assign ? " = " : " := ";
    }
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (i > 0) out += " | ";
        cmds[i]->write(out);
    }
}

void action_node::write(std::string& out) const {
    out += "{{";
    pipe->write(out);
    out += "}}";
}

void chain_node::write(std::string& out) const {
    if (operand->kind == node_kind::pipe) {
        out += "(";
        operand->write(out);
        out += ")";
    } else {
        operand->write(out);
    }
    for (const auto& f : fields) out += "." + f;
}

void branch_node::write(std::string& out) const {
    const char* name = kind == node_kind::if_ ? "if" : kind == node_kind::range ? "range" : "with";
    out += "{{";
    out += name;
    out += " ";
    pipe->write(out);
    out += "}}";
    list->write(out);
    if (else_list) {
        out += "{{else}}";
        else_list->write(out);
    }
    out += "{{end}}";
}

void template_node::write(std::string& out) const {
    out += "{{template " + base::quoted(name);
    if (pipe) {
        out += " ";
        pipe->write(out);
    }
    out += "}}";
}

void marker_node::write(std::string& out) const {
    switch (kind) {
    case node_kind::break_: out += "{{break}}"; break;
    case node_kind::continue_: out += "{{continue}}"; break;
    case node_kind::else_: out += "{{else}}"; break;
    default: out += "{{end}}"; break;
    }
}

bool is_empty_tree(const node* n) {
    if (n == nullptr) return true;
    switch (n->kind) {
    case node_kind::comment:
        return true;
    case node_kind::list:
        for (const auto& m : static_cast<const list_node*>(n)->nodes)
            if (!is_empty_tree(m.get())) return false;
        return true;
    case node_kind::text:
        // The text is blank when trimming from the front leaves nothing.
        return base::trim_leading_unicode_space(static_cast<const text_node*>(n)->text).empty();
    default:
        return false;
    }
}

std::string location_of(const node& n) {
    if (n.src == nullptr) return "";
    std::string_view text = n.src->text;
    // A position past the end is clamped so that substr cannot throw.
    std::size_t pos = n.pos > text.size() ? text.size() : n.pos;
    std::string_view before = text.substr(0, pos);
    std::size_t last_nl = before.rfind('\n');
    // The column counts bytes from zero, the line from one: with text "ab\ncd" and pos 4, the last
    // newline is at 2, so col is 4 - 3 = 1 and line is 2.
    std::size_t col = last_nl == std::string_view::npos ? pos : pos - (last_nl + 1);
    std::size_t line = 1;
    for (char c : before)
        if (c == '\n') ++line;
    return n.src->parse_name + ":" + std::to_string(line) + ":" + std::to_string(col);
}

std::string context_of(const node& n) {
    std::string s = n.to_string();
    const std::string_view shown = base::utf8_prefix(s, 20);
    // The dots appear only when the prefix is shorter than the whole text; shown points into s,
    // hence the copy into a new string.
    if (shown.size() < s.size()) return std::string(shown) + "...";
    return s;
}

}  // namespace tally::tmpl::detail
