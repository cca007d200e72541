// What a POP3 server sends, read without a socket: the replies' status lines and their parts,
// the lines of the UIDL and LIST lists, the greeting's APOP stamp, and the reader that takes the
// bytes off the wire line by line, with the lines of a multi-line answer unstuffed and bounded.
// The client (pop3_client.h) feeds it and decides what each reply means for its requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qf {

// The status a reply line starts with.
enum class Pop3Status { Ok, Err, Neither };
Pop3Status pop3_status(const std::string& line);

// The text after "+OK" or "-ERR" and the blanks that follow it, with control bytes made blanks
// and trailing blanks cut (the text reaches the log and message boxes).
std::string pop3_reply_text(const std::string& line);

// Splits off the next blank-separated token of `s` from `pos` on, and moves `pos` behind it.
std::string pop3_next_token(const std::string& s, size_t& pos);

// A whole number of digits only, at most 18 of them; nothing for anything else.
std::optional<int64_t> pop3_parse_count(const std::string& token);

// The message count of a "+OK count size" answer to STAT.
std::optional<int64_t> pop3_stat_count(const std::string& line);

// One "n id" line of a UIDL answer, from `pos` on: 3 for the per-message reply behind its "+OK",
// 0 for a line of the whole list. `n` is 0 unless the number is one from 1 to 2^31-1; `id` is
// all after the number with blanks trimmed at both ends ("" when nothing follows).
struct Pop3UidlLine {
    int32_t n = 0;
    std::string id;
};
Pop3UidlLine pop3_uidl_line(const std::string& line, size_t pos);

// One "n size" line of a LIST answer, from `pos` on as for UIDL. `n` as for UIDL; `size` is
// missing when the token after the number is not a whole number.
struct Pop3ListLine {
    int32_t n = 0;
    std::optional<int64_t> size;
};
Pop3ListLine pop3_list_line(const std::string& line, size_t pos);

// The whole lists, from a UIDL or LIST answer's lines (CR LF or LF; the status line and the "."
// already taken off): each message's id or size as its per-message answer would give it. Lines
// without a message number, an id or a size are left out; of a number listed twice the first
// line holds.
std::map<int32_t, std::string> pop3_uidl_list(const std::string& data);
std::map<int32_t, int64_t> pop3_size_list(const std::string& data);

// Whether a CAPA answer's lines (as for the lists) name the capability PIPELINING: the server
// takes several commands sent at once and answers them in order.
bool pop3_capa_pipelining(const std::string& data);

// The greeting's time stamp for APOP, "<...>" with its brackets; "" when it has none.
std::string pop3_apop_stamp(const std::string& greeting);

// The hex MD5 digest an APOP command carries: of the stamp followed by the password.
std::string pop3_apop_digest(const std::string& stamp, const std::string& password);

// True when the text holds a CR, LF or NUL, which would end or cut a command line.
bool pop3_has_line_break(const std::string& s);

// The bytes a server sent, taken as lines: reply lines one at a time, and between those the
// lines of a multi-line answer, collected up to the terminating "." line. No line may be longer
// than the line bound; an answer may not grow past its cap. A list answer (UIDL, LIST) past its
// cap is read to its end and dropped instead, so only its lines are bounded.
class Pop3Reader {
  public:
    enum class Result {
        Line,          // a line was taken
        Wait,          // no whole line yet
        LineTooLong,   // a line passed the line bound: the input cannot be trusted
        ReplyTooLarge  // an answer passed its cap: the input cannot be trusted
    };

    explicit Pop3Reader(size_t max_line) : max_line_(max_line) {}

    void append(const char* bytes, size_t size);
    // Room for `size` more bytes at the end of the input, to be read into in place; what a read
    // left unfilled, from the end, is given back with `drop_unfilled`.
    char* append_space(size_t size);
    void drop_unfilled(size_t size);
    // Drops what was received and not read yet (the clear text before a TLS handshake).
    void drop_input();
    // Drops all: unread input and the answer being read.
    void reset();
    bool has_unread() const { return pos_ < buf_.size(); }
    // Lets go of what was read, now and then, so the buffer does not creep.
    void compact();

    // One reply line, without its line end.
    Result take_line(std::string& line);

    // A multi-line answer follows, of at most `cap` bytes; `list` for a UIDL or LIST list.
    void start_answer(size_t cap, bool list);
    bool in_answer() const { return in_answer_; }
    // One line of the answer: dot-stuffing undone, line ends kept as the server sent them.
    // `finished` is set when the line was the terminating ".".
    Result take_answer_line(bool& finished);
    // True when the list answer passed its cap and was dropped.
    bool overflowed() const { return overflow_; }
    // The answer read; the reader is out of it afterwards.
    std::string take_answer();
    // Out of the answer, whatever it held.
    void discard_answer();

  private:
    size_t max_line_;
    std::string buf_;
    size_t pos_ = 0;   // start of unread input in buf_
    size_t scan_ = 0;  // where the search for the next line break goes on
    bool in_answer_ = false;
    bool list_ = false;
    bool overflow_ = false;
    std::string data_;
    size_t cap_ = 0;
};

}  // namespace qf
