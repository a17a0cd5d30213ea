/*
 * Runs a parsed template tree against the built-in data value and hands the resulting text, piece
 * by piece, to an output callback. Control goes from the entry function to a recursive walk over
 * nodes; actions, conditions, loops and template calls evaluate pipelines, whose commands pass
 * their results along as last arguments. The walk and the evaluator share a stack of variables,
 * the current template, the node to blame in errors, and the depth and step counters. Scopes are
 * marks in that stack, so a mark must be taken before its variables are pushed and popped
 * afterwards. Errors are thrown from any depth and become a returned error at the entry function.
 */
#include "tmpl/exec.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/quote.hpp"
#include "tmpl/builtins.hpp"
#include "tmpl/format.hpp"
#include "tmpl/stack_guard.hpp"
#include "tmpl/strconv.hpp"
#include "tmpl/value.hpp"

namespace tally::tmpl::detail {

namespace {

// Thrown to abandon the whole execution. The scope marks and saved variables are not unwound on
// the way out, which is fine because the executor is discarded with it.
struct exec_failure {
    std::string text;
};

using args_t = std::vector<std::unique_ptr<node>>;

// How a node's walk ended. break_ and continue_ travel upwards as return values: a list stops at
// the first one, an if or with passes it on, and walk_range acts on it.
enum class flow { normal, break_, continue_ };

// One execution: the variables in scope, the template running, the depth and the steps taken.
class executor {
public:
    // The callback is kept by reference, so it must outlive the executor.
    executor(const tree& t, const std::function<bool(std::string_view)>& out) : out_(out), tmpl_(&t) {}

    void run() {
        value data = value::data();
        // "$" is the bottom entry of the stack, so a lookup in any nested scope still finds it.
        vars_.emplace_back("$", data);
        if (!tmpl_->root) errorf(base::quoted(tmpl_->name) + " is an incomplete or empty template");
        walk(data, *tmpl_->root);
    }

private:
    const std::function<bool(std::string_view)>& out_;
    const tree* tmpl_;
    // The node named in error messages. Evaluating a child moves it, so code that reports an error
    // about a parent after evaluating children must call at() again.
    const node* at_ = nullptr;
    std::vector<std::pair<std::string, value>> vars_;
    int depth_ = 0;
    long steps_ = 0;

    void at(const node& n) { at_ = &n; }

    // Never returns, and many switches and value-returning functions here rely on that instead of
    // a break or a return. Before any node has been visited there is no location to give, so the
    // message carries just the template's name.
    [[noreturn]] void errorf(const std::string& msg) const {
        if (at_ == nullptr) throw exec_failure{"template: " + tmpl_->name + ": " + msg};
        throw exec_failure{"template: " + location_of(*at_) + ": executing " + base::quoted(tmpl_->name) + " at <" +
                           context_of(*at_) + ">: " + msg};
    }

    // Called for each node walked and each pipeline command, which bounds loops with huge counts
    // as well as deep nesting. Exactly max_exec_steps steps are allowed; the next one fails.
    // Running low on native stack is reported with the same message as too many nested templates.
    void step() {
        if (++steps_ > max_exec_steps) errorf("execution exceeds " + std::to_string(max_exec_steps) + " steps");
        if (stack_exhausted()) errorf("exceeded maximum template depth (" + std::to_string(max_exec_depth) + ")");
    }

    void write(std::string_view s) {
        // The callback never sees an empty piece. When it returns false, execution ends at once.
        if (s.empty()) return;
        if (!out_(s)) throw exec_failure{"template: " + tmpl_->name + ": write failed"};
    }

    // --- variables

    void push(const std::string& name, value v) { vars_.emplace_back(name, std::move(v)); }
    // Drops the variables declared since the mark was taken; the mark must not exceed the current
    // size.
    void pop(std::size_t mark) { vars_.resize(mark); }
    void set_var(const std::string& name, value v) {
        // Searching from the end makes the innermost declaration win, so an assignment changes the
        // variable that a read at the same point would find.
        for (std::size_t i = vars_.size(); i-- > 0;) {
            if (vars_[i].first == name) {
                vars_[i].second = std::move(v);
                return;
            }
        }
        errorf("undefined variable: " + name);
    }
    // Counts from the top of the stack: n is 1 for the variable pushed last. At least n variables
    // must be present.
    void set_top_var(std::size_t n, value v) { vars_[vars_.size() - n].second = std::move(v); }
    value var_value(const std::string& name) {
        for (std::size_t i = vars_.size(); i-- > 0;)
            if (vars_[i].first == name) return vars_[i].second;
        errorf("undefined variable: " + name);
    }

    // --- walking

    flow walk(const value& dot, const node& n) {
        step();
        at(n);
        switch (n.kind) {
        case node_kind::action: {
            const auto& a = static_cast<const action_node&>(n);
            value v = eval_pipeline(dot, a.pipe.get());
            // A pipeline that declares or assigns variables prints nothing; its value goes just to
            // them.
            if (a.pipe->decl.empty()) write(to_text(v));
            return flow::normal;
        }
        case node_kind::break_: return flow::break_;
        case node_kind::continue_: return flow::continue_;
        case node_kind::comment: return flow::normal;
        case node_kind::if_:
        case node_kind::with: return walk_if_or_with(dot, static_cast<const branch_node&>(n));
        case node_kind::list:
            for (const auto& m : static_cast<const list_node&>(n).nodes) {
                flow f = walk(dot, *m);
                // Skips the remaining siblings and lets the enclosing loop decide what to do.
                if (f != flow::normal) return f;
            }
            return flow::normal;
        case node_kind::range: return walk_range(dot, static_cast<const branch_node&>(n));
        case node_kind::template_: walk_template(dot, static_cast<const template_node&>(n)); return flow::normal;
        case node_kind::text: write(static_cast<const text_node&>(n).text); return flow::normal;
        default: errorf("unknown node: " + n.to_string());
        }
    }

    flow walk_if_or_with(const value& dot, const branch_node& b) {
        // Taken before the pipeline runs, so a variable declared in the condition is visible in
        // both branches and gone after them.
        std::size_t mark = vars_.size();
        value v = eval_pipeline(dot, b.pipe.get());
        flow f = flow::normal;
        if (truth(v))
            f = walk(b.kind == node_kind::with ? v : dot, *b.list);
        else if (b.else_list)
            f = walk(dot, *b.else_list);
        pop(mark);
        return f;
    }

    // Evaluates the pipeline once, then walks the body for each element with dot set to that
    // element. The else list runs when there was no iteration, still with the outer dot.
    flow walk_range(const value& dot, const branch_node& r) {
        at(r);
        std::size_t outer = vars_.size();
        value v = eval_pipeline(dot, r.pipe.get());
        // Two marks are needed. This one lies above the loop variable, so popping to it after each
        // pass removes what the body declared but keeps the loop variable for the next pass. The
        // outer mark removes the loop variable too.
        std::size_t mark = vars_.size();
        const pipe_node& pipe = *r.pipe;
        // Runs one pass. The pipeline has already given the loop variable the whole range value,
        // so it is overwritten with the element before the body is walked: with a count of 3 it
        // holds 3 at first, then 0, 1 and 2.
        auto one = [&](const value& index, const value& elem) {
            if (!pipe.decl.empty()) {
                if (pipe.is_assign)
                    set_var(pipe.decl[0]->ident[0], pipe.decl.size() > 1 ? index : elem);
                else
                    set_top_var(1, elem);
            }
            if (pipe.decl.size() > 1) {
                if (pipe.is_assign)
                    set_var(pipe.decl[1]->ident[0], elem);
                else
                    set_top_var(2, index);
            }
            flow f = walk(elem, *r.list);
            pop(mark);
            return f;
        };
        bool ran = false;
        switch (v.k) {
        case value::kind::map:      // the data is empty: nothing to iterate
        case value::kind::missing:  // nothing at all: not an error
        case value::kind::nil:
            break;
        case value::kind::integer:
        case value::kind::unsigned_: {
            if (pipe.decl.size() > 1) errorf("can't use " + to_text(v) + " to iterate over more than one variable");
            // A negative count is treated as zero: -2 gives no passes and so selects the else
            // list, while 3 gives the elements 0, 1 and 2. Elements keep the signedness of the
            // count.
            std::uint64_t n = v.k == value::kind::integer ? (v.i > 0 ? static_cast<std::uint64_t>(v.i) : 0) : v.u;
            for (std::uint64_t i = 0; i < n; ++i) {
                ran = true;
                value elem = v.k == value::kind::integer ? value::of_int(static_cast<std::int64_t>(i)) : value::of_uint(i);
                // A continue needs no handling here: it has already cut the body short, and the
                // loop simply moves on.
                if (one(value::missing(), elem) == flow::break_) break;
            }
            break;
        }
        default:
            errorf("range can't iterate over " + to_text(v));
        }
        if (!ran && r.else_list) walk(dot, *r.else_list);
        pop(outer);
        return flow::normal;
    }

    void walk_template(const value& dot, const template_node& t) {
        at(t);
        if (t.target == nullptr) errorf("template " + base::quoted(t.name) + " not defined");
        // Checked before the call, so recursion without an end becomes an error rather than a
        // stack overflow.
        if (depth_ >= max_exec_depth || stack_exhausted())
            errorf("exceeded maximum template depth (" + std::to_string(max_exec_depth) + ")");
        // Must be evaluated before the variables are swapped out, because the argument may use the
        // caller's variables. Without a pipeline the called template gets a missing dot.
        value new_dot = eval_pipeline(dot, t.pipe.get());
        std::vector<std::pair<std::string, value>> saved_vars;
        // The called template starts with an empty stack plus its own "$", so it can neither read
        // nor change the caller's variables. The swap at the end brings them back.
        saved_vars.swap(vars_);
        const tree* saved_tmpl = tmpl_;
        vars_.emplace_back("$", new_dot);
        // Errors raised inside the called template now name it instead of the caller.
        tmpl_ = t.target;
        ++depth_;
        walk(new_dot, *t.target->root);
        --depth_;
        tmpl_ = saved_tmpl;
        vars_.swap(saved_vars);
    }

    // --- evaluation

    value eval_pipeline(const value& dot, const pipe_node* pipe) {
        // A node without a pipeline, such as a template call with no argument, yields a missing
        // value.
        if (pipe == nullptr) return value::missing();
        at(*pipe);
        std::optional<value> final;
        value v;
        for (const auto& cmd : pipe->cmds) {
            step();
            // final is empty for the first command and afterwards holds the previous result, which
            // the next command takes as its last argument: in "a | f b", f receives b and then a.
            v = eval_command(dot, *cmd, final);
            // a nil of the data's element type is no value at all
            if (v.k == value::kind::nil) v = value::missing();
            final = v;
        }
        // Variables are set after the last command has run, so a declaration's own pipeline still
        // sees an outer variable of the same name. They stay on the stack until the enclosing
        // scope is popped.
        for (const auto& d : pipe->decl) {
            if (pipe->is_assign)
                set_var(d->ident[0], v);
            else
                push(d->ident[0], v);
        }
        return v;
    }

    // args[0] is the operand itself, so a size above 1 means that something was written after it.
    // A value piped in counts as an argument too.
    void not_a_function(const args_t& args, const std::optional<value>& final) {
        if (args.size() > 1 || final) errorf("can't give argument to non-function " + args[0]->to_string());
    }

    // Dispatches on the first word. Fields, chains, variables and functions receive the arguments
    // and the piped value and check them themselves; the remaining kinds accept neither.
    value eval_command(const value& dot, const command_node& cmd, const std::optional<value>& final) {
        const node& first = *cmd.args[0];
        switch (first.kind) {
        case node_kind::field:
            return eval_field_node(dot, static_cast<const field_node&>(first), &cmd.args, final);
        case node_kind::chain:
            return eval_chain_node(dot, static_cast<const chain_node&>(first), &cmd.args, final);
        case node_kind::identifier:
            return eval_function(dot, static_cast<const identifier_node&>(first), cmd, &cmd.args, final);
        case node_kind::pipe:
            not_a_function(cmd.args, final);
            return eval_pipeline(dot, static_cast<const pipe_node*>(&first));
        case node_kind::variable:
            return eval_variable_node(dot, static_cast<const variable_node&>(first), &cmd.args, final);
        default:
            break;
        }
        at(first);
        not_a_function(cmd.args, final);
        switch (first.kind) {
        case node_kind::boolean: return value::of_bool(static_cast<const bool_node&>(first).value);
        case node_kind::dot: return dot;
        case node_kind::nil: errorf("nil is not a command");
        case node_kind::number: return ideal_constant(static_cast<const number_node&>(first));
        case node_kind::string: return value::of_string(static_cast<const string_node&>(first).text);
        default: errorf("can't evaluate command " + base::quoted(first.to_string()));
        }
    }

    // Picks the type from how the number is written, since one text may be valid as several types.
    // "1e3" becomes a float, but the e in "0x1e" is a hex digit, giving the integer 30, and the
    // one in 'e' is a character, giving 101. A p marks a hex float, so "0x1p4" is the float 16.
    value ideal_constant(const number_node& n) {
        at(n);
        const std::string& t = n.text;
        if (n.is_complex) errorf("complex number " + t + " is not supported");
        bool hex_int = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') && t.find_first_of("pP") == std::string::npos;
        bool rune_int = !t.empty() && t[0] == '\'';
        if (n.is_float && !hex_int && !rune_int && t.find_first_of(".eEpP") != std::string::npos)
            return value::of_float(n.float_value);
        if (n.is_int) return value::of_int(n.int_value);
        // Reached when the number fits an unsigned integer but not a signed one.
        if (n.is_uint) errorf(t + " overflows int");
        return value::missing();
    }

    value eval_field_node(const value& dot, const field_node& f, const args_t* args, const std::optional<value>& final) {
        at(f);
        return eval_field_chain(dot, dot, f, f.ident, 0, args, final);
    }

    value eval_chain_node(const value& dot, const chain_node& c, const args_t* args, const std::optional<value>& final) {
        at(c);
        if (c.operand->kind == node_kind::nil) errorf("indirection through explicit nil in " + c.to_string());
        value receiver;
        if (c.operand->kind == node_kind::pipe)
            receiver = eval_pipeline(dot, static_cast<const pipe_node*>(c.operand.get()));
        else
            receiver = eval_arg(dot, param_kind::any, *c.operand, false);
        return eval_field_chain(dot, receiver, c, c.fields, 0, args, final);
    }

    value eval_variable_node(const value& dot, const variable_node& v, const args_t* args, const std::optional<value>& final) {
        at(v);
        value val = var_value(v.ident[0]);
        if (v.ident.size() == 1) {
            if (args) not_a_function(*args, final);
            return val;
        }
        // Starts at 1 because ident[0] is the variable's own name.
        return eval_field_chain(dot, val, v, v.ident, 1, args, final);
    }

    value eval_field_chain(const value& dot, value receiver, const node& n, const std::vector<std::string>& ident,
                           std::size_t from, const args_t* args, const std::optional<value>& final) {
        // Inner names are looked up without arguments; the arguments and the piped value belong to
        // the last name. In "$x.A.B 1", A is read plainly and B gets the 1.
        for (std::size_t i = from; i + 1 < ident.size(); ++i) receiver = eval_field(dot, ident[i], n, nullptr, std::nullopt, receiver);
        return eval_field(dot, ident.back(), n, args, final, receiver);
    }

    value eval_field(const value&, const std::string& name, const node&, const args_t* args,
                     const std::optional<value>& final, const value& receiver) {
        // Missing values pass through a chain quietly, arguments and all. With the data as dot, .A
        // is missing and therefore .A.B.C is too, without an error.
        if (receiver.k == value::kind::missing) return value::missing();
        bool has_args = (args != nullptr && args->size() > 1) || final.has_value();
        if (receiver.k == value::kind::map) {
            if (has_args) errorf(name + " is not a method but has arguments");
            return value::missing();  // the data has no keys
        }
        if (receiver.k == value::kind::nil) errorf("nil pointer evaluating interface {}." + name);
        errorf("can't evaluate field " + name + " in type " + type_name(receiver));
    }

    value eval_function(const value& dot, const identifier_node& id, const node& cmd, const args_t* args,
                        const std::optional<value>& final) {
        at(id);
        if (id.fn == nullptr) errorf(base::quoted(id.name) + " is not a defined function");
        return eval_call(dot, *id.fn, cmd, id.name, args, final);
    }

    // Checks a value against the kind of parameter it is meant for. For any, a missing value
    // becomes nil; for value, a missing one fails but nil passes; for string, just a string is
    // accepted, with no conversion.
    value validate(const value& v, param_kind kind) {
        switch (kind) {
        case param_kind::any:
            return v.k == value::kind::missing ? value::nil() : v;
        case param_kind::value:
            if (v.k == value::kind::missing) errorf("invalid value; expected a value");
            return v;
        case param_kind::string:
            if (v.k == value::kind::missing) errorf("invalid value; expected string");
            if (v.k != value::kind::string) errorf(std::string("wrong type for value; expected string; got ") + type_name(v));
            return v;
        }
        return v;
    }

    // Evaluates one operand of a call. Results of fields, variables, functions and nested
    // pipelines are validated against kind when check is set; literals are matched against kind by
    // their node type instead.
    value eval_arg(const value& dot, param_kind kind, const node& n, bool check = true) {
        at(n);
        auto checked = [&](const value& v) { return check ? validate(v, kind) : v; };
        switch (n.kind) {
        case node_kind::dot: return checked(dot);
        case node_kind::nil:
            if (kind == param_kind::any) return value::nil();
            errorf(kind == param_kind::string ? "cannot assign nil to string" : "cannot assign nil to a value argument");
        case node_kind::field:
            return checked(eval_field_node(dot, static_cast<const field_node&>(n), nullptr, std::nullopt));
        case node_kind::variable:
            return checked(eval_variable_node(dot, static_cast<const variable_node&>(n), nullptr, std::nullopt));
        case node_kind::pipe: return checked(eval_pipeline(dot, static_cast<const pipe_node*>(&n)));
        case node_kind::identifier: {
            const auto& id = static_cast<const identifier_node&>(n);
            return checked(eval_function(dot, id, id, nullptr, std::nullopt));
        }
        case node_kind::chain:
            return checked(eval_chain_node(dot, static_cast<const chain_node&>(n), nullptr, std::nullopt));
        default:
            break;
        }
        // Decided from the syntax: the number 5 is refused here for a string parameter rather than
        // turned into "5".
        if (kind == param_kind::string) {
            if (n.kind == node_kind::string) return value::of_string(static_cast<const string_node&>(n).text);
            errorf("expected string; found " + n.to_string());
        }
        switch (n.kind) {
        case node_kind::boolean: return value::of_bool(static_cast<const bool_node&>(n).value);
        case node_kind::number: return ideal_constant(static_cast<const number_node&>(n));
        case node_kind::string: return value::of_string(static_cast<const string_node&>(n).text);
        default: errorf("can't handle " + n.to_string() + " as an argument");
        }
    }

    value eval_call(const value& dot, const builtin& fn, const node& cmd, const std::string& name, const args_t* args_in,
                    const std::optional<value>& final) {
        // Arguments stay as unevaluated nodes at first, because and/or may never evaluate some of
        // them. Index 0 is skipped, being the function's name.
        std::vector<const node*> args;
        if (args_in != nullptr)
            for (std::size_t i = 1; i < args_in->size(); ++i) args.push_back((*args_in)[i].get());
        // The piped value counts as one more argument, so "a | f b" satisfies a function of two.
        std::size_t num_in = args.size() + (final ? 1 : 0);
        if (fn.variadic) {
            if (num_in < fn.fixed)
                errorf("wrong number of args for " + name + ": want at least " + std::to_string(fn.fixed) + " got " +
                       std::to_string(args.size()));
        } else if (num_in != fn.fixed) {
            errorf("wrong number of args for " + name + ": want " + std::to_string(fn.fixed) + " got " + std::to_string(num_in));
        }
        auto kind_at = [&](std::size_t i) { return i < fn.fixed ? fn.fixed_kind : fn.rest_kind; };

        // Evaluates from left to right and returns the first operand that settles the result, as
        // itself and not as a boolean. "and false .X" returns false without touching .X, so an
        // error there cannot arise. If none settles it, the last operand is returned.
        if (fn.sp == builtin::special::and_ || fn.sp == builtin::special::or_) {
            bool is_or = fn.sp == builtin::special::or_;
            value v;
            for (const node* a : args) {
                v = eval_arg(dot, param_kind::value, *a);
                if (truth(v) == is_or) return v;
            }
            // The piped value was computed before this call, so it cannot be skipped, but it
            // matters only when no written argument has settled the result.
            if (final) v = validate(*final, param_kind::value);
            return v;
        }

        std::vector<value> argv;
        argv.reserve(num_in);
        for (std::size_t i = 0; i < args.size(); ++i) argv.push_back(eval_arg(dot, kind_at(i), *args[i]));
        // The piped value takes the last position, so it is checked against the kind of that
        // position, which may be a fixed or a variadic one.
        if (final) argv.push_back(validate(*final, kind_at(num_in - 1)));

        // No value can be called as a function, so this ends in an error once the arguments have
        // been evaluated. It needs the count check to have demanded an argument: with none,
        // neither final nor argv[0] would exist.
        if (fn.sp == builtin::special::call) {
            std::string callee = args.empty() ? to_text(*final) : args[0]->to_string();
            at(cmd);
            errorf("error calling call: non-function " + callee + " of type " + type_name(argv[0]));
        }
        try {
            return fn.fn(argv);
        } catch (call_error& e) {
            // Evaluating the arguments moved the error position, so it is set back to the whole
            // call.
            at(cmd);
            errorf("error calling " + name + ": " + e.text);
        }
    }
};

}  // namespace

// Returns the error's text on failure. Text already handed to out is not taken back, so a caller
// that wants all or nothing must buffer it. Exceptions other than exec_failure, such as one thrown
// by out itself, pass through to the caller.
base::expected<void, error> execute_tree(const tree& t, const std::function<bool(std::string_view)>& out) {
    try {
        executor e(t, out);
        e.run();
    } catch (exec_failure& f) {
        return base::unexpected(error{std::move(f.text)});
    }
    return {};
}

}  // namespace tally::tmpl::detail
