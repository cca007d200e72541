#include "setup/sender_request.h"

#include <QChar>
#include <QString>
#include <QUrl>
#include <vector>

#include "core/numbered_lists.h"
#include "platform/ascii_case.h"
#include "platform/bounded_read.h"
#include "platform/settings_store.h"
#include "platform/utf8.h"
#include "setup/sender_import.h"

namespace qf {

namespace {

std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

const char* const kParagraphs = "\r\r";

// Hands each character of UTF-8 `value` to `visit` until it answers true. True when it did, and
// when a byte starts no character (the callers treat such a value as hidden). Decoded here, byte by
// byte: a UTF-8 decoder of a text library may drop a leading byte-order mark before it could be
// looked at.
template <typename Visit>
bool any_character(std::string_view value, Visit visit) {
    for (size_t i = 0; i < value.size();) {
        const std::optional<char32_t> c = next_utf8(value, i);
        if (!c || visit(*c)) return true;
    }
    return false;
}

// The code points that text shows as nothing unless it cannot show them otherwise (the Unicode
// property Default_Ignorable_Code_Point, as it has stood since Unicode 6.3).
bool default_ignorable(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kRanges[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    for (const Range& r : kRanges)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// The part of a request that names a host: all of a domain, what follows the last "@" of an
// address, without one leading ".".
std::string_view domain_part(std::string_view value) {
    const size_t at = value.rfind('@');
    std::string_view domain = at == std::string_view::npos ? value : value.substr(at + 1);
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    return domain;
}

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
    return any_character(value, [](char32_t c) {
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
                return false;
        }
    });
}

bool holds_invisible_or_blank_characters(std::string_view value) {
    return any_character(value, [](char32_t c) {
        if (c == U' ') return false;
        return default_ignorable(c) || QChar::category(c) == QChar::Separator_Space || c == 0x2800;
    });
}

std::string sender_request_ascii_domain(std::string_view value) {
    const std::string_view domain = domain_part(value);
    if (domain.empty() || holds_hidden_characters(domain) || holds_invisible_or_blank_characters(domain))
        return {};
    const QString shown = QString::fromUtf8(domain.data(), static_cast<qsizetype>(domain.size()));
    const QByteArray ascii = QUrl::toAce(shown);
    if (ascii.isEmpty()) return {};
    // The rules map some characters to others (full-width letters to plain ones, decomposed
    // accents to composed ones) and drop others: the name is refused unless reading its ASCII form
    // back gives the name as shown, but for the case of its letters.
    if (QUrl::fromAce(ascii, QUrl::IgnoreIDNWhitelist) != shown.toLower()) return {};
    return ascii.toStdString();
}

SenderRequestRefusal sender_request_refusal(std::string_view value) {
    if (value.empty() || !valid_utf8(value)) return SenderRequestRefusal::malformed;
    if (holds_hidden_characters(value) || holds_invisible_or_blank_characters(value))
        return SenderRequestRefusal::hidden_characters;
    if (value.size() > kSenderRequestMaxLength || value.find('.') == std::string_view::npos)
        return SenderRequestRefusal::malformed;
    if (sender_request_ascii_domain(value).empty()) return SenderRequestRefusal::no_host_name;
    return SenderRequestRefusal::none;
}

std::string sender_request_question(std::string_view value) {
    const bool address = value.find('@') != std::string_view::npos;
    std::string text = address ? std::string(value) : kSenderRequestDomain + std::string(value);
    const std::string_view domain = domain_part(value);
    const std::string ascii = sender_request_ascii_domain(value);
    if (!ascii.empty() && !equal_ignoring_case(domain, ascii)) {
        // The same request with its domain in ASCII form: value.size() - domain.size() keeps what
        // comes before the domain ("news@", or a leading ".").
        text += " (" + std::string(value.substr(0, value.size() - domain.size())) + ascii + ")";
    }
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
    if (const SenderRequestRefusal refusal = sender_request_refusal(value);
        refusal != SenderRequestRefusal::none) {
        if (refusal == SenderRequestRefusal::hidden_characters)
            log("Sender request " + path +
                " refused: its value holds invisible, blank or direction control characters");
        else if (refusal == SenderRequestRefusal::no_host_name)
            log("Sender request " + path + " refused: the domain of " + value + " is no host name");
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
