// What the users of GMime share: starting the library once, and owners that release its objects
// and texts.
#pragma once

#include <glib-object.h>
#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/address_list.h"

namespace qf {

// Starts GMime once per process; later calls do nothing.
void ensure_gmime();

template <typename T>
struct GObjectUnref {
    void operator()(T* p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
// Owns a reference to a GObject (a message, a part, a stream ...).
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
    void operator()(char* p) const { g_free(p); }
};
// Owns a text that glib or GMime allocated.
using GText = std::unique_ptr<char, GFree>;

// GMime's reader of address lists (From, To, ...), with `options` (nullptr for its defaults). The
// program reads address lists with its own reader (address_list.h), which gives what this one
// gives in linear time and bounded stack; this one is the measure the tests and fuzzing hold it to.
// GMime's reader loses memory on an address whose bracketed domain is followed by a comment that
// never closes ("m@[x] (c"): such a comment is closed at the end of the text first.
InternetAddressList* parse_address_list(GMimeParserOptions* options, const std::string& text);

// The mailboxes of GMime's `list` (nullptr for none), groups flattened in the order they stand, as
// the program's reader gives them: members of groups nested deeper than kMaxGroupDepth are passed
// over. Names and addresses as GMime gives them (a name GMime has none for is "").
std::vector<ListedMailbox> listed_mailboxes(InternetAddressList* list);

// The text (up to its first NUL, where the reader stops) with every comment that follows a "]"
// and is still open at its end closed there; any other text as it is.
std::string with_trailing_comment_closed(const std::string& text);

}  // namespace qf
