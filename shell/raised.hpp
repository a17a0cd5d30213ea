#pragma once
// The failure a handler raises to abandon its request. It carries a value (the text of a store error,
// or of any other failure) or nothing. The recovery layer catches it: a value gets a recovery report and
// a 500; an empty one ends the request as if the handler had returned. The trace is taken where the
// failure is raised, so the report shows the raising function first.

#include <exception>
#include <optional>
#include <string>

#include "shell/trace.hpp"

namespace tally::store {
struct store_error;
}  // namespace tally::store

namespace tally::shell {

class raised : public std::exception {
public:
    raised();  // empty: no report, no status
    explicit raised(const store::store_error& e);
    explicit raised(std::string value_text);

    bool has_value() const { return value_.has_value(); }
    const std::string& value_text() const { return *value_; }
    const shell::trace& where() const { return trace_; }
    const char* what() const noexcept override { return value_ ? value_->c_str() : "raised without a value"; }

private:
    std::optional<std::string> value_;
    shell::trace trace_;
};

}  // namespace tally::shell
