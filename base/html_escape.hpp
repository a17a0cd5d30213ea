#pragma once
// Escaping a text for HTML element content or a quoted attribute value.

#include <string>
#include <string_view>

namespace tally::base {

// & < > " ' become &amp; &lt; &gt; &#34; &#39;, and a NUL byte becomes U+FFFD (a browser would
// read it as one anyway); every other byte stays as it is.
std::string escape_html(std::string_view text);

}  // namespace tally::base
