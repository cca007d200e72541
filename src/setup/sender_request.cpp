#include "setup/sender_request.h"

#include <vector>

#include "core/numbered_lists.h"
#include "platform/bounded_read.h"
#include "platform/settings_store.h"
#include "setup/sender_import.h"

namespace qf {

namespace {

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

const char* const kParagraphs = "\r\r";

}  // namespace

std::string sender_request_value(std::string_view text) {
    std::string value;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.substr(0, 7) == "Address" || line.substr(0, 7) == "address") {
            const size_t eq = line.find('=');
            value = std::string(trim_spaces(eq == std::string_view::npos ? line : line.substr(eq + 1)));
        }
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return value;
}

bool valid_sender_request(std::string_view value) {
    if (value.empty() || value.size() > kSenderRequestMaxLength) return false;
    if (value.find('.') == std::string_view::npos) return false;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return valid_utf8(value);
}

std::string sender_request_question(std::string_view value) {
    const bool address = value.find('@') != std::string_view::npos;
    std::string text = address ? std::string(value) : kSenderRequestDomain + std::string(value);
    text += kSenderRequestAsks;
    text += kParagraphs;
    text += address ? kSenderRequestAddressNote : kSenderRequestDomainNote;
    text += kParagraphs;
    text += kSenderRequestQuestion;
    return text;
}

std::string sender_request_title(std::string_view value) { return kSenderRequestTitle + std::string(value); }

void anticipated_sender_request(SettingsStore& store, const std::string& path,
                                const SenderRequestBoxes& boxes) {
    const auto log = [&](const std::string& line) {
        if (boxes.log) boxes.log(line);
    };
    const auto message = [&](const std::string& text) {
        if (boxes.show_message) boxes.show_message(text);
    };
    std::string text;
    std::string error;
    bool cut = false;
    if (!read_regular_file(path, kSenderRequestFileCap, text, error, &cut)) {
        log("Sender request " + path + " could not be read: " + error);
        message(kSenderRequestError);
        return;
    }
    if (cut) {
        log("Sender request " + path + " is larger than a request can be");
        message(kSenderRequestError);
        return;
    }
    const std::string value = sender_request_value(text);
    if (!valid_sender_request(value)) {
        message(kSenderRequestError);
        return;
    }
    if (!boxes.ask_yes_no || !boxes.ask_yes_no(sender_request_question(value), sender_request_title(value)))
        return;
    if (!add_to_numbered_list(store, NumberedList::known_senders, value)) {
        log("Sender request: " + value + " not added: " + store.last_error());
        const std::string why =
            store.last_error().empty() ? std::string("the list is full") : store.last_error();
        message(std::string(kSenderRequestNotStored) + "\r\r" + why);
    }
}

}  // namespace qf
