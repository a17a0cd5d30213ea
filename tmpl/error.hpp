#pragma once
// The failure of parsing, escaping or executing a template: one line of text, as every step of the
// language reports it. Callers tell no kinds apart; they log or show the text.

#include <string>

namespace tally::tmpl {

// One line, e.g. "template: style.css:3: unexpected \"}\" in operand".
struct error {
    std::string text;
};

}  // namespace tally::tmpl
