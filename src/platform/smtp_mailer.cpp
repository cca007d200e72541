#include "platform/smtp_mailer.h"

#include <curl/curl.h>
#include <gmime/gmime.h>

#include <QString>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/encoded_words.h"
#include "platform/gmime_support.h"
#include "platform/hidden_address_headers.h"
#include "platform/message_parser.h"
#include "platform/resolver.h"
#include "platform/tls_failure_text.h"
#include "platform/services.h"
#include "platform/text_number.h"

namespace qf {

namespace {

// A MIME tree deeper than this is not walked for body parts.
constexpr int kMaxMimeDepth = 32;
// A reply line longer than this is cut (a server can say anything).
constexpr size_t kMaxReplyLine = 512;
// Passwords shorter than this are not looked for in error texts: they would blank out ordinary
// words, and a server's reply cannot carry them recognisably anyway.
constexpr size_t kMinRedactedLength = 3;

void ensure_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        ensure_gmime();
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* p) const { g_mime_format_options_free(p); }
};

std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Every line break (CR LF, LF CR, a lone LF or a lone CR) as CR LF; SMTP carries no other.
std::string to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            out.push_back(c);
            continue;
        }
        const char pair = c == '\r' ? '\n' : '\r';
        if (i + 1 < text.size() && text[i + 1] == pair) ++i;
        out += "\r\n";
    }
    return out;
}

// The same, where a lone CR or LF is a break but LF CR is two (a serialised message may hold an
// empty line after a line's CR LF, which must stay two breaks).
std::string message_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out.push_back(c);
        }
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

// An address that can stand between "<" and ">" in MAIL FROM or RCPT TO without changing the
// command: no control characters, no angle brackets, no blanks outside a quoted local part.
bool safe_envelope_address(std::string_view address) {
    if (address.size() > 320) return false;
    bool quoted = false;
    for (const char ch : address) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '<' || c == '>') return false;
        if (c == '"') quoted = !quoted;
        if (c == ' ' && !quoted) return false;
    }
    return !quoted;
}

bool safe_header_name(std::string_view name) {
    if (name.empty() || name.size() > 76) return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E || c == ':') return false;
    }
    return true;
}

// A header value on one line: a value with line breaks would start header lines of its own.
std::string one_line(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

bool is_ipv6_literal(const std::string& host) {
    if (host.find(':') == std::string::npos) return false;
    for (const char c : host) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                        c == ':' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string base64(std::string_view bytes) {
    GText text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    return text ? std::string(text.get()) : std::string();
}

void replace_all(std::string& text, const std::string& what, std::string_view with) {
    if (what.empty()) return;
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
        text.replace(pos, what.size(), with);
}

std::string bytes_of(GMimeStreamMem* stream) {
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(stream);
    return bytes == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

GMimeContentEncoding encoding_for(int16_t code, GMimePart* part) {
    switch (code) {
        case kTransferQuotedPrintable:
            return GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
        case kTransferBase64:
            return GMIME_CONTENT_ENCODING_BASE64;
        default:
            return g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT);
    }
}

// Gives a part `content` (the decoded bytes) and the transfer encoding of `code`.
void set_part_content(GMimePart* part, std::string_view content, int16_t code) {
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
    GPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, wrapper.get());
    g_mime_part_set_content_encoding(part, encoding_for(code, part));
}

// A text part of the mailer's own, UTF-8.
GMimeTextPart* new_text_part(std::string_view text, int16_t format, int16_t code) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(format == kBodyFormatHtml ? "html" : "plain");
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
    set_part_content(GMIME_PART(part), to_crlf(text), code);
    return part;
}

// The decoded bytes of a part. With `hidden`, the part's bytes as GMime holds them get the hidden
// address header values back before they are decoded (a body may hold such lines).
std::string decoded_content(GMimePart* part, const HiddenAddressHeaders* hidden) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (wrapper == nullptr) return {};
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    GMimeStream* raw = g_mime_data_wrapper_get_stream(wrapper);
    if (hidden == nullptr || hidden->values().empty() || raw == nullptr) {
        g_mime_data_wrapper_write_to_stream(wrapper, out.get());
        return bytes_of(GMIME_STREAM_MEM(out.get()));
    }
    GPtr<GMimeStream> held(g_mime_stream_mem_new());
    g_mime_stream_reset(raw);
    g_mime_stream_write_to_stream(raw, held.get());
    g_mime_stream_reset(raw);
    const std::string bytes = hidden->restored(bytes_of(GMIME_STREAM_MEM(held.get())));
    GPtr<GMimeStream> restored(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GPtr<GMimeDataWrapper> original(
        g_mime_data_wrapper_new_with_stream(restored.get(), g_mime_data_wrapper_get_encoding(wrapper)));
    g_mime_data_wrapper_write_to_stream(original.get(), out.get());
    return bytes_of(GMIME_STREAM_MEM(out.get()));
}

// The text parts that make up the message's body: text/plain and text/html leaves that are not
// attachments (no file name, not marked as attachment), outside attached messages.
void collect_body_parts(GMimeObject* obj, int depth, std::vector<GMimePart*>& out) {
    if (obj == nullptr || depth > kMaxMimeDepth) return;
    if (GMIME_IS_MULTIPART(obj)) {
        GMimeMultipart* mp = GMIME_MULTIPART(obj);
        const int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i) collect_body_parts(g_mime_multipart_get_part(mp, i), depth + 1, out);
        return;
    }
    if (!GMIME_IS_PART(obj)) return;
    GMimeContentType* ct = g_mime_object_get_content_type(obj);
    const bool text = ct != nullptr && (g_mime_content_type_is_type(ct, "text", "plain") ||
                                        g_mime_content_type_is_type(ct, "text", "html"));
    if (!text) return;
    const char* file = g_mime_part_get_filename(GMIME_PART(obj));
    const char* disposition = g_mime_object_get_disposition(obj);
    const bool attached = (file != nullptr && *file != '\0') ||
                          (disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0);
    if (!attached) out.push_back(GMIME_PART(obj));
}

void set_mailbox_list(InternetAddressList* list,
                      const std::vector<std::pair<std::string, std::string>>& boxes) {
    internet_address_list_clear(list);
    for (const auto& [name, address] : boxes) {
        GPtr<InternetAddress> box(
            internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), address.c_str()));
        internet_address_list_add(list, box.get());
    }
}

// The message as GMime writes it (line ends still as they are in the parts GMime keeps).
std::string serialise(GMimeMessage* message) {
    std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> format(g_mime_format_options_clone(nullptr));
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message), format.get(), out.get());
    return bytes_of(GMIME_STREAM_MEM(out.get()));
}

// ---- libcurl ---------------------------------------------------------------------------------

struct CurlEasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlMultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Upload {
    const std::string* data = nullptr;
    size_t pos = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, up->data->size() - up->pos);
    std::memcpy(buffer, up->data->data() + up->pos, n);
    up->pos += n;
    return n;
}

// True for a reply line that refuses something: a 4xx or 5xx code.
bool is_refusal(const std::string& line) {
    return line.size() >= 3 && (line[0] == '4' || line[0] == '5') && line[1] >= '0' && line[1] <= '9' &&
           line[2] >= '0' && line[2] <= '9' && (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

// The server's reply lines as they arrive. Only what the server sent is looked at: the lines the
// program sends (among them the AUTH exchange) are never kept anywhere.
struct Replies {
    std::string partial;
    // The last refusal, unless a later reply accepted something; the answer to the QUIT that ends
    // a failed session ("221") leaves it in place.
    std::string refusal;

    void line(const std::string& text) {
        if (is_refusal(text)) {
            refusal = text.substr(0, kMaxReplyLine);
        } else if (text.rfind("221", 0) != 0) {
            refusal.clear();
        }
    }
};

int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type != CURLINFO_HEADER_IN) return 0;
    auto* r = static_cast<Replies*>(user);
    r->partial.append(data, std::min(size, kMaxReplyLine * 4));
    for (size_t pos; (pos = r->partial.find('\n')) != std::string::npos;) {
        std::string line = trim(r->partial.substr(0, pos));
        r->partial.erase(0, pos + 1);
        if (!line.empty()) r->line(line);
    }
    if (r->partial.size() > kMaxReplyLine * 4) r->partial.clear();
    return 0;
}

std::string printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
}

}  // namespace

SmtpMailer::SmtpMailer() { ensure_libraries(); }

SmtpMailer::~SmtpMailer() = default;

void SmtpMailer::AddRecipient(std::string display_name, std::string address, int16_t kind) {
    recipients_.push_back(Recipient{std::move(display_name), trim(std::move(address)), kind});
}

std::string SmtpMailer::BodyText() const {
    if (loaded_ && !loaded_body_replaced_) return loaded_body_ + appended_;
    return body_;
}

void SmtpMailer::BodyText(std::string text) {
    if (loaded_ && !loaded_body_replaced_) {
        const std::string current = loaded_body_ + appended_;
        if (text.compare(0, current.size(), current) == 0) {
            appended_ += text.substr(current.size());
            return;
        }
        loaded_body_replaced_ = true;
    }
    body_ = std::move(text);
}

void SmtpMailer::LoadMessage(MessageParser& parser) {
    loaded_ = true;
    loaded_source_ = parser.RawContent();
    loaded_body_ = parser.GetBodyText();
    loaded_sender_ = trim(parser.GetFromAddress());
    appended_.clear();
    loaded_body_replaced_ = false;
    body_.clear();
}

std::string SmtpMailer::envelope_sender() const {
    if (std::string envelope = trim(envelope_sender_); !envelope.empty()) return envelope;
    const std::string from = trim(from_addr_);
    if (!from.empty() || !loaded_) return from;
    return loaded_sender_;
}

std::string SmtpMailer::ComposeMessage(std::string& error) const {
    error.clear();
    for (const auto& [name, value] : headers_) {
        if (!safe_header_name(name)) {
            error = "The header name \"" + printable(name) + "\" cannot be sent.";
            return {};
        }
    }
    if (loaded_ && loaded_source_.size() > kMaxMailBytes) {
        error = "The message is too large to be sent (more than 16 MB).";
        return {};
    }

    GPtr<GMimeMessage> message;
    // GMime decodes every header of a loaded message as it reads it: the sets it names stay loaded
    // meanwhile, and what could make that reading slow is disarmed (and restored in what is sent).
    // Its reader of address lists gets none of the message's own: their values are put back in
    // what is sent.
    std::optional<HiddenAddressHeaders> hidden;
    std::optional<WholeMessageForGMime> prepared;
    if (loaded_) {
        std::vector<std::string_view> added = {from_name_, from_addr_, reply_to_, envelope_sender_,
                                               subject_,   body_,      appended_};
        for (const auto& [name, value] : headers_) added.insert(added.end(), {name, value});
        for (const Recipient& r : recipients_) added.insert(added.end(), {r.name, r.address});
        if (hide_address_headers_) {
            hidden.emplace(loaded_source_, added);
            // The values are no part of what GMime reads, but a body that is extended gets back
            // those of its own lines (decoded_content) before the disarmed characters of the whole
            // written message are restored: the marker must occur in none of them either.
            for (const std::string& value : hidden->values()) added.push_back(value);
        }
        prepared.emplace(hidden ? std::string_view(hidden->source()) : std::string_view(loaded_source_), added);
        message.reset(prepared->parse());
        if (!message) {
            error = "The message could not be read as a mail message.";
            return {};
        }
    } else {
        message.reset(g_mime_message_new(TRUE));
        GDateTime* date = g_date_time_new_now_local();
        g_mime_message_set_date(message.get(), date);
        g_date_time_unref(date);
        const std::string sender = trim(from_addr_);
        const size_t at = sender.rfind('@');
        const std::string domain = at == std::string::npos ? std::string() : sender.substr(at + 1);
        GText id(g_mime_utils_generate_message_id(is_valid_host_name(domain) ? domain.c_str()
                                                                             : "quillfen.invalid"));
        g_mime_message_set_message_id(message.get(), id.get());
    }
    GMimeObject* obj = GMIME_OBJECT(message.get());

    // Sender, reply address and recipients as set; a loaded message keeps what was not set.
    const std::string from_addr = trim(from_addr_);
    if (!from_addr.empty()) {
        set_mailbox_list(g_mime_message_get_from(message.get()), {{one_line(from_name_), from_addr}});
    } else if (loaded_ && g_mime_object_get_header(obj, "From") == nullptr) {
        // A loaded message without a sender of its own (one with no header lines at all, say)
        // goes out from its envelope sender: a message names its sender.
        if (const std::string envelope = envelope_sender(); !envelope.empty())
            set_mailbox_list(g_mime_message_get_from(message.get()), {{std::string(), envelope}});
    }
    if (loaded_ && g_mime_object_get_header(obj, "Date") == nullptr) {
        // Likewise a message is dated: one without a date of its own gets the time it is sent.
        GDateTime* date = g_date_time_new_now_local();
        g_mime_message_set_date(message.get(), date);
        g_date_time_unref(date);
    }
    if (const std::string reply = trim(reply_to_); !reply.empty()) {
        set_mailbox_list(g_mime_message_get_reply_to(message.get()), {{std::string(), reply}});
    }
    for (const auto& [kind, type] :
         {std::pair{kRecipientTo, GMIME_ADDRESS_TYPE_TO}, std::pair{kRecipientCc, GMIME_ADDRESS_TYPE_CC}}) {
        std::vector<std::pair<std::string, std::string>> boxes;
        for (const Recipient& r : recipients_) {
            if (r.kind == kind) boxes.emplace_back(one_line(r.name), r.address);
        }
        if (!boxes.empty()) set_mailbox_list(g_mime_message_get_addresses(message.get(), type), boxes);
    }
    // Blind copies are never shown to the recipients.
    g_mime_object_remove_header(obj, "Bcc");
    if (subject_set_) g_mime_message_set_subject(message.get(), one_line(subject_).c_str(), "utf-8");
    for (const auto& [name, value] : headers_) {
        g_mime_object_append_header(obj, name.c_str(), one_line(value).c_str(), "utf-8");
    }

    // The body.
    if (!loaded_ || loaded_body_replaced_) {
        GPtr<GMimeTextPart> part(new_text_part(body_, body_format_, transfer_encoding_));
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));
    } else if (!appended_.empty()) {
        std::vector<GMimePart*> parts;
        collect_body_parts(g_mime_message_get_mime_part(message.get()), 0, parts);
        if (parts.empty()) {
            // No text to extend: the addition goes into a text part of its own after the rest.
            GMimeObject* old_body = g_mime_message_get_mime_part(message.get());
            GPtr<GMimeTextPart> text(new_text_part(appended_, kBodyFormatPlain, transfer_encoding_));
            if (old_body == nullptr) {
                g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
            } else {
                GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
                g_mime_multipart_add(mixed.get(), old_body);
                g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
                g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
            }
        }
        for (GMimePart* part : parts) {
            std::string content = decoded_content(part, hidden ? &*hidden : nullptr);
            // The addition starts a line of its own.
            if (!content.empty() && content.back() != '\n' && content.back() != '\r') content += "\r\n";
            content += to_crlf(appended_);
            set_part_content(part, content, transfer_encoding_);
        }
    }

    std::string bytes = serialise(message.get());
    if (prepared) bytes = prepared->restored(std::move(bytes));
    if (hidden) bytes = hidden->restored(bytes);
    bytes = message_crlf(bytes);
    if (bytes.size() > kMaxMailBytes) {
        error = "The message is too large to be sent (more than 16 MB).";
        return {};
    }
    return bytes;
}

namespace {

// The transfer, delivering pending window events every few milliseconds while it waits on the
// server; without a pump it simply blocks until done.
CURLcode perform(CURL* h, EventPump* pump) {
    if (pump == nullptr) return curl_easy_perform(h);
    std::unique_ptr<CURLM, CurlMultiFree> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_SEND_ERROR;
            break;
        }
        if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 10, nullptr);
        pump->deliver_pending();
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
    }
    curl_multi_remove_handle(multi.get(), h);
    return result;
}

}  // namespace

std::string SmtpMailer::redact(std::string text) const {
    if (password_.size() >= kMinRedactedLength) {
        for (const std::string& secret :
             {base64(std::string(1, '\0') + user_ + '\0' + password_),
              base64(user_ + '\0' + user_ + '\0' + password_), base64(password_), password_}) {
            replace_all(text, secret, "********");
        }
    }
    return text;
}

namespace {

bool is_tls_failure(CURLcode rc) {
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
            return true;
        default:
            return false;
    }
}

}  // namespace

int32_t SmtpMailer::SendMail() {
    last_error_.clear();
    last_error_detail_.clear();
    const auto fail = [this](std::string text) {
        last_error_ = redact(printable(std::move(text)));
        return int32_t{-1};
    };

    const std::string host = trim(server_);
    if (host.empty()) return fail("No SMTP server is set.");
    const bool ipv6 = is_ipv6_literal(host);
    if (!ipv6 && !is_valid_host_name(host))
        return fail("The SMTP server name \"" + host + "\" is not a valid host name.");
    const std::optional<int64_t> port = leading_number(port_);
    if (!port || *port < 1 || *port > 65535)
        return fail("The SMTP port \"" + port_ + "\" is not a number from 1 to 65535.");

    const std::string sender = envelope_sender();
    if (!safe_envelope_address(sender))
        return fail("The sender address \"" + sender + "\" cannot be used for sending.");
    std::unique_ptr<curl_slist, CurlListFree> rcpt;
    int recipients = 0;
    for (const Recipient& r : recipients_) {
        if (r.address.empty() || !safe_envelope_address(r.address))
            return fail("The recipient address \"" + r.address + "\" cannot be used for sending.");
        curl_slist* next = curl_slist_append(rcpt.get(), r.address.c_str());
        if (next == nullptr) return fail("Out of memory.");
        rcpt.release();
        rcpt.reset(next);
        ++recipients;
    }
    if (recipients == 0) return fail("The message has no recipient.");

    std::string compose_error;
    const std::string message = ComposeMessage(compose_error);
    if (!compose_error.empty()) return fail(compose_error);

    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    const bool implicit_tls = ssl_ && !starttls_;
    const std::string url_host = ipv6 ? "[" + host + "]" : host;
    if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, implicit_tls ? "smtps" : "smtp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, url_host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, std::to_string(*port).c_str(), 0) != CURLUE_OK) {
        return fail("The SMTP server name \"" + host + "\" is not a valid host name.");
    }

    std::unique_ptr<CURL, CurlEasyFree> easy(curl_easy_init());
    if (!easy) return fail("The mail connection could not be set up.");
    CURL* h = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Upload upload{&message, 0};
    Replies replies;

    curl_easy_setopt(h, CURLOPT_CURLU, url.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // mail goes straight to the server
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    // The debug hook only takes the server's replies; nothing is written anywhere else.
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &replies);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);

    curl_easy_setopt(
        h, CURLOPT_USE_SSL,
        ssl_ && starttls_ ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }

    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_ms));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(limits_.reply_s));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stall_s));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limits_.total_s));

    if (!user_.empty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    const CURLcode rc = perform(h, pump_);
    if (rc == CURLE_OK) return 0;
    std::string text =
        error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    if (is_tls_failure(rc)) {
        // The library's own words are for the log; the description says what happened.
        last_error_detail_ = redact(printable(text));
        text =
            "TLS error: " + tls_failure_text({}, QString::fromStdString(text), host, static_cast<int>(*port));
    }
    if (!replies.refusal.empty()) text += " - server reply: " + replies.refusal;
    fail(text);
    return static_cast<int32_t>(rc);
}

std::string SmtpMailer::GetEmailServer(const std::string& address, const std::string& dns_server) {
    last_error_.clear();
    const size_t at = address.rfind('@');
    if (at == std::string::npos) return {};
    std::string domain = trim(address.substr(at + 1));
    if (domain.empty()) return {};
    if (std::any_of(domain.begin(), domain.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        domain = QUrl::toAce(QString::fromStdString(domain)).toStdString();
    }
    if (!is_valid_host_name(domain)) return {};

    std::unique_ptr<Resolver> own;
    const Resolver* resolver = resolver_;
    if (!dns_server.empty() || resolver == nullptr) {
        own = std::make_unique<Resolver>(dns_server);
        own->set_event_pump(pump_);
        resolver = own.get();
    }
    const MxLookup found = resolver->lookup_mx(domain);
    if (found.status == LookupStatus::kFailed) {
        // Not knowing is not the same as the domain having no mail server: say which it was.
        last_error_ = "The DNS server gave no answer for the mail server of " + printable(domain) + ".";
        return {};
    }
    std::string best;
    int best_preference = 0;
    for (const MxRecord& mx : found.records) {
        std::string host = mx.host;
        while (!host.empty() && host.back() == '.') host.pop_back();
        // A null MX (".") says the domain takes no mail.
        if (host.empty()) continue;
        if (best.empty() || mx.preference < best_preference) {
            best = host;
            best_preference = mx.preference;
        }
    }
    return best;
}

}  // namespace qf
