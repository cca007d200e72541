#include "platform/sender_text.h"

#include <glib.h>

#include <vector>

#include "platform/address_list.h"
#include "platform/encoded_words.h"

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

}  // namespace

std::string shown_sender(std::string_view from) {
    std::string text = trimmed(from);
    // Only a text with an address in it is read as one; NUL cannot be handed to the reader.
    if (text.find('@') == std::string::npos || text.find('\0') != std::string::npos) return text;
    // Names are decoded within a budget of character sets, as in a message.
    CharsetBudget budget;
    const DisarmedText read = addresses_to_read(text, &budget);
    const std::vector<ListedMailbox> mailboxes = read_address_list(nullptr, read.text);
    // What does not read as addresses throughout is shown as it stands.
    if (mailboxes.empty()) return text;
    std::string shown;
    for (const ListedMailbox& m : mailboxes) {
        const std::string name = trimmed(utf8_or_empty(read.restored(m.name.c_str())));
        const std::string addr = trimmed(utf8_or_empty(read.restored(m.addr.c_str())));
        if (addr.find('@') == std::string::npos) return text;
        shown += (shown.empty() ? "" : ", ") + (name.empty() || name == addr ? addr : name + " <" + addr + ">");
    }
    return shown;
}

}  // namespace qf
