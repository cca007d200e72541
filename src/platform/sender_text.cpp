#include "platform/sender_text.h"

#include <gmime/gmime.h>

#include <vector>

#include "platform/encoded_words.h"
#include "platform/gmime_support.h"

namespace qf {

namespace {

std::string trimmed(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string utf8_or_empty(const std::string& s) {
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return {};
    return s;
}

// Every mailbox of `list` as shown, added to `out`; false when one of them has no address.
bool add_mailboxes(InternetAddressList* list, const DisarmedText& read, std::vector<std::string>& out, int depth) {
    if (list == nullptr || depth > 2) return true;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            if (!add_mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), read, out,
                               depth + 1))
                return false;
        } else if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            const std::string name = trimmed(utf8_or_empty(read.restored(internet_address_get_name(ia))));
            const std::string addr = trimmed(
                utf8_or_empty(read.restored(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)))));
            if (addr.find('@') == std::string::npos) return false;
            out.push_back(name.empty() || name == addr ? addr : name + " <" + addr + ">");
        }
    }
    return true;
}

}  // namespace

std::string shown_sender(std::string_view from) {
    std::string text = trimmed(from);
    // Only a text with an address in it is read as one; NUL cannot be handed to the reader.
    if (text.find('@') == std::string::npos || text.find('\0') != std::string::npos) return text;
    ensure_gmime();
    // Names are decoded within a budget of character sets, as in a message.
    CharsetBudget budget;
    const DisarmedText read = addresses_to_read(text, &budget);
    GPtr<InternetAddressList> list(parse_address_list(nullptr, read.text));
    std::vector<std::string> mailboxes;
    // What does not read as addresses throughout is shown as it stands.
    if (!add_mailboxes(list.get(), read, mailboxes, 0) || mailboxes.empty()) return text;
    std::string shown;
    for (const std::string& m : mailboxes) shown += (shown.empty() ? "" : ", ") + m;
    return shown;
}

}  // namespace qf
