// Text from a request or an item, as a dialog or a terminal shows it. Part of
// the text module (src/text.cpp); a header of its own so that its users alone
// depend on it.
#pragma once

#include <string>
#include <string_view>

namespace wf::crypto {

// Ill-formed UTF-8 becomes U+FFFD (one per ill-formed part, as utf8::lossy).
// What would move, hide or reorder the text is shown as a visible escape: C0,
// DEL and C1 controls (\n \r \t, else \x1b or \u0085), bidi marks and
// embeddings and the line and paragraph separators (\u202e); a backslash is
// doubled, so no escape can be forged. With keep_newlines a line feed stays
// as it is. The answer's buffer is reserved for its worst case up front, so a
// caller showing a secret can wipe the one buffer it gets.
std::string escape_controls(std::string_view text, bool keep_newlines);

}  // namespace wf::crypto
