// Outside text (an account's name, a server's words) set among the program's own words in one
// line: its direction controls must end with it. Unicode's bidirectional algorithm lets an
// override (U+202E) or an embedding reorder everything behind it to the end of the paragraph, so
// one server's reply could reverse another account's name and words ("moc.lapyap" shown as
// "paypal.com"). A piece put between FIRST STRONG ISOLATE (U+2068) and POP DIRECTIONAL ISOLATE
// (U+2069) keeps its controls to itself, as long as nothing inside can end the isolate early or
// keep it open: that is what the piece is cleaned of first. Every control the piece opens is also
// closed inside it by a control of its own, so that a part of the line cut out for a row of a
// wrapped line (where the opening isolate may be on the row before) and a reader that knows no
// isolates end the piece's controls with it too.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// `text` (UTF-8) isolated for a line of several pieces: U+2068, the text, U+2069. Inside, a POP
// DIRECTIONAL ISOLATE or POP DIRECTIONAL FORMATTING without an opener of its own in the text is
// left out, every isolate, embedding and override the text opens is closed (at its end at the
// latest; the embeddings inside an isolate where the isolate closes), and a
// character that would end the paragraph (line breaks, U+001C..U+001E, U+0085, U+2029) becomes a
// blank. Everything else, bytes that are not UTF-8 included, stays as it is.
std::string isolated_text(std::string_view text);

}  // namespace qf
