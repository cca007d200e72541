// Sender requests: a small text file, handed to the program on its command line, that names an
// address or a domain asking to be added to the user's known good senders. The user is asked, and
// Yes appends the entry to the stored list.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qf {

class SettingsStore;

inline constexpr const char* kSenderRequestError = "Error in Anticipated Sender file.";
inline constexpr const char* kSenderRequestTitle = "Anticipated Sender Request - ";
inline constexpr const char* kSenderRequestAsks =
    " has requested to be added to your list of known good senders.";
inline constexpr const char* kSenderRequestDomain = "The domain ";
inline constexpr const char* kSenderRequestAddressNote =
    "Doing so will allow email from this address to be delivered to you without being subject to spam "
    "filtering.";
inline constexpr const char* kSenderRequestDomainNote =
    "Doing so will allow email from this domain to be delivered to you without being subject to spam "
    "filtering.";
inline constexpr const char* kSenderRequestQuestion = "Would you like to do this?";
// New texts: the file could be read, but not the list written.
inline constexpr const char* kSenderRequestNotStored =
    "The sender could not be added to your known good senders:";

// A request names one address or domain: a file larger than this is no request.
inline constexpr size_t kSenderRequestFileCap = 64 * 1024;
inline constexpr size_t kSenderRequestMaxLength = 100;

// The value of the last line that starts with "Address" or "address": the text after its first
// "=" (the whole line when it has none), without blanks around it. A line ends at CR, LF or CR LF.
// "" when no line counts.
std::string sender_request_value(std::string_view text);

// True when UTF-8 `value` holds a character that is not shown, or that changes how the text
// around it is shown: controls, format characters (direction marks, embeddings, overrides and
// isolates, zero-width characters, the byte-order mark, ...) and line or paragraph separators.
// With them a value can show one domain in the question and hold another.
bool holds_hidden_characters(std::string_view value);

// True when UTF-8 `value` holds a character that takes no room or shows as blank room: the
// default-ignorable code points (the combining grapheme joiner, variation selectors, the Hangul
// fillers, ...) and every blank but the plain space (no-break and other wide spaces, the braille
// blank). Such a character would make a name look like another one that it is not.
bool holds_invisible_or_blank_characters(std::string_view value);

// The domain of a request, checked as a host name by the international domain name rules: its
// ASCII form (what a name server is asked), or "" when it is no host name or holds characters that
// those rules would drop or change (other than a letter's case), so that the name shown is not the
// name stored. The domain of an address is what follows its last "@"; one leading "." is allowed
// (a request for every host of a domain).
std::string sender_request_ascii_domain(std::string_view value);

// Why a value cannot be asked about: `none` when it can (it holds ".", has at most 100 bytes, is
// UTF-8, holds no hidden, invisible or blank characters but plain spaces before its "@", and its
// domain is a host name).
enum class SenderRequestRefusal { none, malformed, hidden_characters, no_host_name };
SenderRequestRefusal sender_request_refusal(std::string_view value);

// The question for `value` (an address when it holds "@", else a domain) and its title. A domain
// that is not plain ASCII is also named in its ASCII form, so that a look-alike shows.
std::string sender_request_question(std::string_view value);
std::string sender_request_title(std::string_view value);

struct SenderRequestBoxes {
    std::function<void(const std::string& text)> show_message;                          // titled "Quillfen"
    std::function<bool(const std::string& text, const std::string& title)> ask_yes_no;  // true for Yes
    std::function<void(const std::string& line)> log;
};

// Reads the request file at `path`, asks, and on Yes appends the value to the known senders.
void anticipated_sender_request(SettingsStore& store, const std::string& path,
                                const SenderRequestBoxes& boxes);

}  // namespace qf
