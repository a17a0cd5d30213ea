#pragma once
// Printing of values: the print, println and printf functions and the default text of a value.
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/value.hpp"

namespace tally::tmpl::detail {

// Operands side by side, a blank between two operands when neither is a string.
std::string sprint(const std::vector<value>& args);
// Operands separated by blanks, then a line feed.
std::string sprintln(const std::vector<value>& args);
// Verbs %v %s %d %q %x %X %o %O %b %c %U %e %E %f %F %g %G %t %%, with flags + - # 0 and blank,
// widths and precisions (also * from the arguments). A verb that does not suit its operand, a
// missing operand and extra operands show in the text, as %!d(string=x), %!d(MISSING), %!(EXTRA ...).
std::string sprintf(std::string_view format, const std::vector<value>& args);
// The default text of one value (%v).
std::string to_text(const value& v);

}  // namespace tally::tmpl::detail
