/*
 * Defines the nodes that make up a parsed template, along with copying and printing for them. A
 * tree owns its root list, the nodes below own their children through unique_ptr, and node::clone
 * together with clone_of duplicates a whole subtree. to_string calls the virtual write, which
 * rebuilds template source from the nodes. Nodes refer to their source text by raw pointer while
 * the tree holds it by shared_ptr, so the source has to outlive any node taken out of its tree.
 */
#pragma once
// The parse tree of one template. Nodes own their children; a tree is never changed after parsing
// except on a private copy that the escaper makes for one context.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tally::tmpl::detail {

// Where a template's text came from: error messages name the file and compute line and column.
struct source {
    std::string parse_name;  // the file's base name, for every template the file defines
    std::string text;
};

// Tells the concrete type without a dynamic_cast: is_empty_tree casts statically on it, so a
// node's kind must match its class. Several kinds can share a class: if_, range and with are all
// branch_node, and break_, continue_, else_ and end are marker_node.
enum class node_kind {
    text, action, comment, if_, range, with, template_, break_, continue_, list,
    pipe, command, field, variable, identifier, dot, nil, boolean, number, string, chain,
    else_, end,  // only while parsing: the markers that end a list
};

struct builtin;

// Base of the node types. The copy constructor stays available because the clone functions are
// built on it; assignment is deleted here, which deletes it in the derived types too.
struct node {
    node(node_kind k, std::size_t p, int l, const source* s) : kind(k), pos(p), line(l), src(s) {}
    virtual ~node() = default;
    node(const node&) = default;
    node& operator=(const node&) = delete;
    virtual std::unique_ptr<node> clone() const = 0;
    virtual void write(std::string& out) const = 0;
    std::string to_string() const {
        std::string s;
        write(s);
        return s;
    }

    node_kind kind;
    // Byte offset into src->text; location_of clamps it when it lies past the end.
    std::size_t pos;
    // Zero in the node types whose constructor takes no line, so location_of counts newlines
    // instead of reading it.
    int line;
    // Not owned, and copied as it is by clone; may be null, in which case location_of returns an
    // empty string.
    const source* src;
};

template <class T>
std::unique_ptr<T> clone_of(const std::unique_ptr<T>& p) {
    // Optional children such as else_list or a template call's pipe may be null and stay null in
    // the copy.
    if (!p) return nullptr;
    // The static_cast holds because clone of a T returns a T; ownership goes from one unique_ptr
    // to the other with nothing in between that can throw.
    return std::unique_ptr<T>(static_cast<T*>(p->clone().release()));
}

struct list_node final : node {
    list_node(std::size_t p, const source* s) : node(node_kind::list, p, 0, s) {}
    // Written by hand because a vector of unique_ptr cannot be copied; the same goes for the other
    // nodes with children.
    list_node(const list_node& o);
    std::unique_ptr<node> clone() const override { return std::make_unique<list_node>(*this); }
    void write(std::string& out) const override;
    std::vector<std::unique_ptr<node>> nodes;
};

struct text_node final : node {
    text_node(std::size_t p, const source* s, std::string t) : node(node_kind::text, p, 0, s), text(std::move(t)) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<text_node>(*this); }
    void write(std::string& out) const override { out += text; }
    std::string text;
};

struct comment_node final : node {
    comment_node(std::size_t p, const source* s, std::string t) : node(node_kind::comment, p, 0, s), text(std::move(t)) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<comment_node>(*this); }
    void write(std::string& out) const override { out += "{{" + text + "}}"; }
    std::string text;
};

struct variable_node final : node {
    variable_node(std::size_t p, const source* s, std::vector<std::string> id)
        : node(node_kind::variable, p, 0, s), ident(std::move(id)) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<variable_node>(*this); }
    void write(std::string& out) const override;
    std::vector<std::string> ident;  // "$x", then the fields
};

struct command_node final : node {
    command_node(std::size_t p, const source* s) : node(node_kind::command, p, 0, s) {}
    command_node(const command_node& o);
    std::unique_ptr<node> clone() const override { return std::make_unique<command_node>(*this); }
    void write(std::string& out) const override;
    std::vector<std::unique_ptr<node>> args;
};

struct pipe_node final : node {
    pipe_node(std::size_t p, int l, const source* s) : node(node_kind::pipe, p, l, s) {}
    pipe_node(const pipe_node& o);
    std::unique_ptr<node> clone() const override { return std::make_unique<pipe_node>(*this); }
    void write(std::string& out) const override;
    // Chooses between = and := in write, and matters there only when decl is not empty.
    bool is_assign = false;
    std::vector<std::unique_ptr<variable_node>> decl;
    std::vector<std::unique_ptr<command_node>> cmds;
};

struct action_node final : node {
    action_node(std::size_t p, int l, const source* s, std::unique_ptr<pipe_node> pp)
        : node(node_kind::action, p, l, s), pipe(std::move(pp)) {}
    action_node(const action_node& o) : node(o), pipe(clone_of(o.pipe)) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<action_node>(*this); }
    void write(std::string& out) const override;
    std::unique_ptr<pipe_node> pipe;
};

struct identifier_node final : node {
    identifier_node(std::size_t p, const source* s, std::string n, const builtin* f)
        : node(node_kind::identifier, p, 0, s), name(std::move(n)), fn(f) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<identifier_node>(*this); }
    void write(std::string& out) const override { out += name; }
    std::string name;
    // Points to a builtin owned elsewhere; copies of the node share it.
    const builtin* fn;
};

struct field_node final : node {
    field_node(std::size_t p, const source* s, std::vector<std::string> id)
        : node(node_kind::field, p, 0, s), ident(std::move(id)) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<field_node>(*this); }
    void write(std::string& out) const override {
        for (const auto& i : ident) out += "." + i;
    }
    std::vector<std::string> ident;
};

struct chain_node final : node {
    chain_node(std::size_t p, const source* s, std::unique_ptr<node> n)
        : node(node_kind::chain, p, 0, s), operand(std::move(n)) {}
    // The operand is cloned without a null test, so it must be set. fields may be empty, as the
    // other constructor leaves it.
    chain_node(const chain_node& o) : node(o), operand(o.operand->clone()), fields(o.fields) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<chain_node>(*this); }
    void write(std::string& out) const override;
    std::unique_ptr<node> operand;
    std::vector<std::string> fields;
};

struct dot_node final : node {
    dot_node(std::size_t p, const source* s) : node(node_kind::dot, p, 0, s) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<dot_node>(*this); }
    void write(std::string& out) const override { out += "."; }
};

struct nil_node final : node {
    nil_node(std::size_t p, const source* s) : node(node_kind::nil, p, 0, s) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<nil_node>(*this); }
    void write(std::string& out) const override { out += "nil"; }
};

struct bool_node final : node {
    bool_node(std::size_t p, const source* s, bool v) : node(node_kind::boolean, p, 0, s), value(v) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<bool_node>(*this); }
    void write(std::string& out) const override { out += value ? "true" : "false"; }
    bool value;
};

struct number_node final : node {
    number_node(std::size_t p, const source* s, std::string t) : node(node_kind::number, p, 0, s), text(std::move(t)) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<number_node>(*this); }
    void write(std::string& out) const override { out += text; }
    // The flags are independent, so one literal can be marked as several kinds at once. The
    // constructor sets none of them, and the values stay zero until something fills them in.
    bool is_int = false, is_uint = false, is_float = false, is_complex = false;
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
    double float_value = 0;
    // The literal as given; write prints this and never the parsed values, so the spelling
    // survives.
    std::string text;
};

struct string_node final : node {
    string_node(std::size_t p, const source* s, std::string q, std::string t)
        : node(node_kind::string, p, 0, s), quoted(std::move(q)), text(std::move(t)) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<string_node>(*this); }
    void write(std::string& out) const override { out += quoted; }
    std::string quoted;
    std::string text;
};

// if, range and with
struct branch_node final : node {
    branch_node(node_kind k, std::size_t p, int l, const source* s) : node(k, p, l, s) {}
    branch_node(const branch_node& o)
        : node(o), pipe(clone_of(o.pipe)), list(clone_of(o.list)), else_list(clone_of(o.else_list)) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<branch_node>(*this); }
    void write(std::string& out) const override;
    std::unique_ptr<pipe_node> pipe;
    std::unique_ptr<list_node> list;
    // Null when there is no else part, unlike pipe and list, which write needs.
    std::unique_ptr<list_node> else_list;
};

struct tree;

struct template_node final : node {
    template_node(std::size_t p, int l, const source* s, std::string n, std::unique_ptr<pipe_node> pp)
        : node(node_kind::template_, p, l, s), name(std::move(n)), pipe(std::move(pp)) {}
    // target is copied as a plain pointer: the copy calls the same tree, and that tree is not
    // duplicated.
    template_node(const template_node& o) : node(o), name(o.name), pipe(clone_of(o.pipe)), target(o.target) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<template_node>(*this); }
    void write(std::string& out) const override;
    std::string name;
    std::unique_ptr<pipe_node> pipe;
    const tree* target = nullptr;  // set by the escaper: the escaped tree this call runs
};

struct marker_node final : node {  // break, continue, else, end
    marker_node(node_kind k, std::size_t p, int l, const source* s) : node(k, p, l, s) {}
    std::unique_ptr<node> clone() const override { return std::make_unique<marker_node>(*this); }
    void write(std::string& out) const override;
};

struct tree {
    std::string name;
    // Keeps alive the text that the nodes below reach through their raw src pointers.
    std::shared_ptr<const source> src;
    std::unique_ptr<list_node> root;

    // Shares the source and clones only the nodes, so their src pointers stay valid in the copy
    // even after the original tree is gone. A null root stays null.
    std::unique_ptr<tree> copy(std::string new_name) const {
        auto t = std::make_unique<tree>();
        t->name = std::move(new_name);
        t->src = src;
        t->root = clone_of(root);
        return t;
    }
};

// Whether a tree holds nothing but white space and comments (such a definition may be replaced).
bool is_empty_tree(const node* n);

// "file:line:col" of a node and its text, shortened, as execution errors show them.
std::string location_of(const node& n);
std::string context_of(const node& n);

}  // namespace tally::tmpl::detail
