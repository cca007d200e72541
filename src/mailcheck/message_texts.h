// The derived texts of the current message that the rules search, made from what the parser
// returned. These are pure text steps; the parser calls themselves belong to the check.
#pragma once

#include <string>
#include <string_view>

#include "scoring/prepared_search.h"

namespace qf {

struct Main;

// `message_text`: the body with every LF, CR and "-" made a blank, then two passes that each
// replace every pair of blanks by one blank.
std::string make_message_text(std::string_view raw_text);

// `message_nohtml` from the parser's HTML-to-text form of `message_text`: "|" becomes "l", every
// ".", ":" and "*" is removed, TAB becomes a blank, then three passes of the blank-pair collapse.
std::string finish_nohtml(std::string_view html_to_text);


// `message_subject` as the rules see it: "(No Subject)" for an empty subject.
std::string subject_or_placeholder(std::string subject);

// Sets `search_text` to from & subject & nohtml & altbody & text & raw (raw cut as above) and
// logs "Next message is large - only looking at first 15k of raw" when the raw part was cut.
// The texts count as changed (a new `texts_generation`): call it after changing any of them.
void fill_search_text(Main& m);

// The part of an address after its first "@" (the whole text when it holds none).
std::string domain_part(const std::string& address);

}  // namespace qf
