// The message parser: holds one message's source exactly as given and answers questions about
// it (header, sender, subject, bodies, attachments, recipients). The header block and the MIME
// structure are split straight from the source, the way GMime's parser splits them, without a
// message tree; GMime's helpers decode the header values, transfer encodings and character sets.
// Any number of parsers may exist at once.
//
// Texts: `RawContent` and `GetHeader` are the bytes as received; every decoded text (subject,
// names, bodies) is UTF-8. A source that is not a valid message (or not a message at all) never
// fails: the getters then answer "" or 0 where they find nothing.
//
// Bodies: the MIME tree is walked in document order, not into attached messages, to a bounded
// depth. The first text/html part that is not an attachment is the HTML body, the first
// text/plain one the plain body. GetBodyText = HTML body, else plain body; GetAltBody = plain
// body; GetBodyFormat = 2 when both exist, 1 for HTML only, 0 otherwise. Every other leaf part,
// and every attached message as a whole, counts as an attachment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class MessageParser {
  public:
    MessageParser();
    ~MessageParser();
    MessageParser(const MessageParser&) = delete;
    MessageParser& operator=(const MessageParser&) = delete;

    // The current message's source, exactly the bytes last given or imported.
    const std::string& RawContent() const { return raw_; }
    // Makes `source` the current message; "" empties it.
    void RawContent(std::string source);
    // The current message's source, handed over without a copy; the parser is empty afterwards.
    std::string TakeRawContent();

    // Loads a message file as the current message; 0 when it was read (an unreadable file leaves
    // the parser empty).
    int ImportFile(const std::string& path);
    // Writes the source's bytes exactly to `path` through a temporary file in the same folder,
    // synced to disk and renamed into place without replacing an existing file. 0 only when the
    // whole file is on disk under that name.
    int ExportFile(const std::string& path) const;

    // True when the source reads as a mail message: its header block starts at its first line
    // (after any mailbox separator lines "From ...", which are no part of the message) or the
    // message has no header lines at all (an empty first line). False for an empty source and
    // for one whose first line is neither: the getters below then find nothing.
    bool IsMessage();
    // The header block as received: everything before the first empty line (all of it when
    // there is none), folding and line ends kept.
    std::string GetHeader();
    std::string GetSubject();      // decoded, unfolded; "" when missing
    std::string GetFrom();         // the From value, unfolded, encoded words decoded
    std::string GetFromAddress();  // address of the first sender mailbox; ""
    std::string GetReplyTo();      // address of the first Reply-To mailbox; ""
    std::string GetBodyText();
    std::string GetAltBody();
    int16_t GetBodyFormat();

    int16_t GetAttachmentCount();
    std::string GetAttachmentName(int16_t i);  // 1-based; "" out of range or unnamed

    int16_t GetRecipientCount();  // the To list, groups flattened
    std::string GetRecipientAddr(int16_t i);
    std::string GetRecipientName(int16_t i);
    int16_t GetCCCount();
    std::string GetCCAddr(int16_t i);
    std::string GetCCName(int16_t i);

    // The readable text of an HTML text, in one linear pass: tags and comments removed, the
    // content of script and style elements removed, entities decoded; line breaks for <br>,
    // </p>, </div>, </tr> and <li>. A "<" that starts no tag stays as text.
    static std::string HtmlToText(std::string_view html);

    struct Address {
        std::string name;
        std::string addr;
    };
    struct Parsed {
        bool is_message = false;
        std::string subject;
        std::string from;
        std::string from_address;
        std::string reply_to;
        std::string html;
        std::string plain;
        bool has_html = false;
        bool has_plain = false;
        std::vector<std::string> attachments;  // names, "" when unnamed
        std::vector<Address> to;
        std::vector<Address> cc;
    };

    // The answers for `source`, read straight from its bytes (what the getters answer from).
    static Parsed Parse(const std::string& source);
    // For tests only: the same answers through GMime's whole message tree, the slower way the
    // lean reading must agree with.
    static Parsed ReferenceParse(const std::string& source);

  private:
    const Parsed& parsed();

    std::string raw_;
    std::unique_ptr<Parsed> parsed_;  // filled on first question about the current source
};

}  // namespace qf
