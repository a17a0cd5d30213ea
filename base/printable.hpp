#pragma once
// Which characters a quoted text shows as they are.

namespace tally::base {

// Printable: the Unicode general categories L, M, N, P and S, and the ASCII space. So U+00A0,
// U+2028, U+200B, U+FEFF, surrogates, private use and unassigned code points are not. The ranges
// come from unicode_printable.inc (tools/gen_unicode_printable.py), so the answer does not depend
// on the C library's locale tables.
bool is_printable(char32_t c);

}  // namespace tally::base
