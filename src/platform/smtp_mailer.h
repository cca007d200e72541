// The mailer of recovered messages, spam reports and test messages, and the look-up of the mail
// server of an address's domain. Messages are composed with GMime and sent with libcurl; the MX
// look-up goes through the program's resolver (c-ares).
//
// Use: make all settings, then SendMail (blocking, bounded in time); 0 means the server accepted
// the message. On failure GetLastErrDescription names what went wrong, with the server's own reply
// line when there was one ("MAIL failed: 553 - server reply: 553 5.7.1 ... rejected"), so a caller
// can look for " 553 ". It never holds the password, in clear or encoded.
//
// Envelope: the sender is EnvelopeSender when set, else FromAddr (or, after LoadMessage without
// FromAddr, the loaded message's sender address); the recipients are exactly the AddRecipient
// addresses, never the To, Cc or Bcc headers of a loaded message. Addresses that could smuggle SMTP
// commands (line breaks, control characters, angle brackets, blanks outside quotes) are refused
// before anything is sent.
//
// TLS: after SSL_init the connection is TLS from its start (SSL_starttls 1 asks for STARTTLS on a
// plain connection instead); the certificate chain and the host name are always verified. Without
// SSL_init the connection stays plain, as the account is set up.
//
// A fresh object per use: nothing of one send carries over to another object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qf {

class EventPump;
class MessageParser;
class Resolver;

// Bounds of one send. A server that stops answering ends the send after these times.
struct SmtpLimits {
    int connect_ms = 30000;  // connecting, the greeting, TLS and the log-on
    int reply_s = 60;        // waiting for one reply of the server
    int stall_s = 60;        // sending the message without progress
    int total_s = 900;       // the whole send
};

// Body types (BodyFormat) and transfer-encoding codes (TransferEncoding) of the text the mailer
// writes itself. Any other code lets the mailer choose by content (7bit, else quoted-printable).
inline constexpr int16_t kBodyFormatPlain = 0;
inline constexpr int16_t kBodyFormatHtml = 1;
inline constexpr int16_t kTransferQuotedPrintable = 2;
inline constexpr int16_t kTransferBase64 = 4;

// Recipient kinds of AddRecipient.
inline constexpr int16_t kRecipientTo = 0;
inline constexpr int16_t kRecipientCc = 1;
inline constexpr int16_t kRecipientBcc = 2;

// No message larger than this is composed or sent.
inline constexpr size_t kMaxMailBytes = size_t{16} * 1024 * 1024;

class SmtpMailer {
  public:
    SmtpMailer();
    ~SmtpMailer();
    SmtpMailer(const SmtpMailer&) = delete;
    SmtpMailer& operator=(const SmtpMailer&) = delete;

    // Where the server's certificate is verified from: a CA bundle file, "" for the system's.
    void set_ca_file(std::string path) { ca_file_ = std::move(path); }
    void set_limits(const SmtpLimits& limits) { limits_ = limits; }
    // The resolver of GetEmailServer when it is given no DNS server of its own.
    void set_resolver(const Resolver* resolver) { resolver_ = resolver; }
    // While SendMail waits on the server it delivers pending window events through `pump` every
    // few milliseconds, so that the window stays responsive; without one it blocks until done.
    // The caller keeps anything the events could start from starting a second send meanwhile.
    void set_event_pump(EventPump* pump) { pump_ = pump; }

    void SSL_init() { ssl_ = true; }
    void SSL_starttls(int16_t on) { starttls_ = on != 0; }
    void SSL_uninit() { ssl_ = false; }

    void ServerAddr(std::string host) { server_ = std::move(host); }
    void ServerPort(std::string port) { port_ = std::move(port); }
    void UserName(std::string name) { user_ = std::move(name); }
    void Password(std::string password) { password_ = std::move(password); }
    const std::string& ServerAddr() const { return server_; }
    const std::string& ServerPort() const { return port_; }

    void From(std::string display_name) { from_name_ = std::move(display_name); }
    void FromAddr(std::string address) { from_addr_ = std::move(address); }
    void ReplyTo(std::string address) { reply_to_ = std::move(address); }
    // The envelope sender (where delivery failures go), apart from the message's From header.
    void EnvelopeSender(std::string address) { envelope_sender_ = std::move(address); }
    void Subject(std::string subject) {
        subject_ = std::move(subject);
        subject_set_ = true;
    }
    // One more header line "name: value" (values are encoded as needed).
    void AddHeader(std::string name, std::string value) {
        headers_.emplace_back(std::move(name), std::move(value));
    }

    // The body. After LoadMessage it reads as the loaded message's body text (the HTML body, else
    // the plain one) with what was appended since; writing a text that begins with that reading
    // appends the rest to the end of every text part of the message's body (plain and HTML, not
    // attachments), leaving every other part byte for byte as it was. Any other text replaces the
    // loaded body by one text part.
    std::string BodyText() const;
    void BodyText(std::string text);
    void BodyFormat(int16_t format) { body_format_ = format; }
    // Applies to the text parts the mailer writes or extends; parts left alone keep theirs.
    void TransferEncoding(int16_t code) { transfer_encoding_ = code; }

    // Takes over the parser's current message (its header lines, sender, subject, body and parts)
    // as the message to send. Mailbox separator lines ("From ...") before its header are no part of
    // it. A message without a From or Date header of its own is sent with From the envelope
    // sender and Date the time of sending, as every message names its sender and date.
    void LoadMessage(MessageParser& parser);

    void ClearRecipient() { recipients_.clear(); }
    void AddRecipient(std::string display_name, std::string address, int16_t kind);

    // Sends the message; 0 when the server accepted it, else non-zero (GetLastErrDescription).
    int32_t SendMail();
    const std::string& GetLastErrDescription() const { return last_error_; }
    // The TLS library's own text of the last failure, where the description says it in words;
    // "" otherwise. For the log.
    const std::string& last_error_detail() const { return last_error_detail_; }

    // The host of the mail server of the address's domain (the MX record of lowest preference,
    // without its trailing dot); "" when the text holds no "@", the domain has no mail server or
    // the look-up gets no answer in time; in that last case GetLastErrDescription says so (it is
    // empty otherwise). `dns_server` ("host:port") asks that server instead.
    std::string GetEmailServer(const std::string& address, const std::string& dns_server = {});

    // The message as SendMail sends it (CR LF line ends, before dot-stuffing); "" with the reason
    // in `error` when it cannot be made.
    std::string ComposeMessage(std::string& error) const;
    // The envelope sender SendMail uses.
    std::string envelope_sender() const;

    // For tests: whether the address headers of a loaded message are kept from GMime's reader of
    // address lists (as they always are); the message sent is the same either way.
    void set_address_headers_hidden(bool hidden) { hide_address_headers_ = hidden; }

  private:
    struct Recipient {
        std::string name;
        std::string address;
        int16_t kind = kRecipientTo;
    };

    std::string redact(std::string text) const;

    std::string ca_file_;
    SmtpLimits limits_;
    const Resolver* resolver_ = nullptr;
    EventPump* pump_ = nullptr;

    bool ssl_ = false;
    bool starttls_ = false;
    std::string server_;
    std::string port_;
    std::string user_;
    std::string password_;

    std::string from_name_;
    std::string from_addr_;
    std::string reply_to_;
    std::string envelope_sender_;
    std::string subject_;
    bool subject_set_ = false;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::vector<Recipient> recipients_;

    std::string body_;  // the body text of a message of the mailer's own
    int16_t body_format_ = kBodyFormatPlain;
    int16_t transfer_encoding_ = 0;

    bool loaded_ = false;        // a message was taken over by LoadMessage
    std::string loaded_source_;  // its source
    std::string loaded_body_;    // its body text as the parser reads it
    std::string loaded_sender_;  // its sender address
    std::string appended_;       // text appended to its body parts
    bool loaded_body_replaced_ = false;
    bool hide_address_headers_ = true;

    std::string last_error_;
    std::string last_error_detail_;
};

}  // namespace qf
