#include "setup/sender_request.h"

#include <QChar>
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

bool holds_hidden_characters(std::string_view value) {
    // Decoded here, byte by byte: a UTF-8 decoder of a text library may drop a leading byte-order
    // mark before it could be looked at. A byte that starts no character counts as hidden.
    for (size_t i = 0; i < value.size();) {
        const auto lead = static_cast<unsigned char>(value[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > value.size()) return true;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(value[i + k]) & 0x3F);
        i += length;
        if (c > 0x10FFFF) return true;
        switch (QChar::category(c)) {
            // Controls (C0, DEL, C1), format characters (the direction marks, embeddings,
            // overrides and isolates, zero-width characters, the byte-order mark, soft hyphen,
            // tags, ...) and the line and paragraph separators.
            case QChar::Other_Control:
            case QChar::Other_Format:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph:
                return true;
            default:
                break;
        }
    }
    return false;
}

bool valid_sender_request(std::string_view value) {
    if (value.empty() || value.size() > kSenderRequestMaxLength) return false;
    if (value.find('.') == std::string_view::npos) return false;
    return valid_utf8(value) && !holds_hidden_characters(value);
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
        if (valid_utf8(value) && holds_hidden_characters(value))
            log("Sender request " + path +
                " refused: its value holds invisible or direction control characters");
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
