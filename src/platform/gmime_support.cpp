#include "platform/gmime_support.h"

#include <gmime/gmime.h>

#include <mutex>
#include <string_view>

namespace qf {

void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

namespace {

// How many comments that follow a "]" the reader would find still open at the end of `read`: for
// each, the comment as the reader skips it (nested, with backslash escapes); the deepest counts.
// One pass: a comment that starts inside another, open one closes before it does (the outer one
// reads every character after the inner one's "(" as the inner one does, one level deeper), so
// after a comment closes the search for the next goes on behind it, and the first comment that
// stays open is the deepest.
size_t comments_left_open(std::string_view read) {
    const auto lwsp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    bool after_bracket = false;  // the last character that is no blank is a "]"
    size_t i = 0;
    while (i < read.size()) {
        const char c = read[i];
        if (c != '(' || !after_bracket) {
            if (!lwsp(c)) after_bracket = c == ']';
            ++i;
            continue;
        }
        size_t depth = 1;
        size_t q = i + 1;
        for (; q < read.size() && depth > 0; ++q) {
            if (read[q] == '\\' && q + 1 < read.size())
                ++q;
            else if (read[q] == '(')
                ++depth;
            else if (read[q] == ')')
                --depth;
        }
        if (depth > 0) return depth;
        after_bracket = false;  // the comment's ")"
        i = q;
    }
    return 0;
}

}  // namespace

std::string with_trailing_comment_closed(const std::string& text) {
    // The reader stops at the first NUL, and so does this.
    std::string closed(text.c_str());
    const size_t open = comments_left_open(closed);
    if (open == 0) return closed;
    // A backslash at the very end would make the first ")" a character of the comment.
    if (closed.back() == '\\') closed += ' ';
    closed.append(open, ')');
    return closed;
}

InternetAddressList* parse_address_list(GMimeParserOptions* options, const std::string& text) {
    ensure_gmime();
    // Nearly every text has no such comment, and is read as it stands.
    if (comments_left_open(text.c_str()) == 0) return internet_address_list_parse(options, text.c_str());
    return internet_address_list_parse(options, with_trailing_comment_closed(text).c_str());
}

namespace {

void add_mailboxes(InternetAddressList* list, int depth, std::vector<ListedMailbox>& out) {
    if (list == nullptr || depth > kMaxGroupDepth) return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            // As deep as the bound, no deeper.
            add_mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), depth + 1, out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            const char* name = internet_address_get_name(ia);
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
            out.push_back({name != nullptr ? name : "", addr != nullptr ? addr : ""});
        }
    }
}

}  // namespace

std::vector<ListedMailbox> listed_mailboxes(InternetAddressList* list) {
    std::vector<ListedMailbox> out;
    add_mailboxes(list, 0, out);
    return out;
}

}  // namespace qf
