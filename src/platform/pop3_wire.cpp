/*
 * Reads what a POP3 server sends, working on strings only. Free functions recognise status lines,
 * clean reply text for display, split blank-separated tokens, parse bounded counts, turn UIDL and
 * LIST answers into maps keyed by message number, detect PIPELINING in a CAPA answer, and build
 * the APOP stamp and digest. Pop3Reader keeps one growing buffer with two offsets: `pos_` marks
 * the start of unread input, and `scan_` marks how far a newline search already looked. Single
 * reply lines come through take_line. A multi-line answer runs start_answer, then take_answer_line
 * until `finished` is set, then take_answer or discard_answer.
 */
#include "platform/pop3_wire.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace qf {

namespace {

// rfind from position 0 can only match at 0, so this is a prefix test that never scans the rest of
// the string.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool blank(char c) { return c == ' ' || c == '\t'; }

// The message number of a list line: 0 unless it is one from 1 to 2^31-1.
int32_t message_number(const std::string& token) {
    const std::optional<int64_t> number = pop3_parse_count(token);
    // Parsed counts can reach 18 digits, so numbers above the int32 range are mapped to 0 along
    // with 0 itself; callers read 0 as "no message number".
    if (!number || *number < 1 || *number > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(*number);
}

}  // namespace

Pop3Status pop3_status(const std::string& line) {
    if (starts_with(line, "+OK")) return Pop3Status::Ok;
    if (starts_with(line, "-ERR")) return Pop3Status::Err;
    return Pop3Status::Neither;
}

std::string pop3_reply_text(const std::string& line) {
    const Pop3Status status = pop3_status(line);
    // Skips the 3 bytes of "+OK" or the 4 of "-ERR"; a line with neither is taken whole. For "+OK
    // ready\r", blanks are skipped from 3 to 5, the CR becomes a blank and is trimmed, giving
    // "ready".
    size_t i = status == Pop3Status::Ok ? 3 : status == Pop3Status::Err ? 4 : 0;
    while (i < line.size() && blank(line[i])) ++i;
    std::string text = line.substr(i);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string pop3_next_token(const std::string& s, size_t& pos) {
    while (pos < s.size() && blank(s[pos])) ++pos;
    // When only blanks remain, `pos` ends at the string's end and an empty token is returned.
    const size_t start = pos;
    while (pos < s.size() && !blank(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

std::optional<int64_t> pop3_parse_count(const std::string& token) {
    // At most 18 digits keeps value*10+digit below 10^18, inside int64, so the loop cannot
    // overflow.
    if (token.empty() || token.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<int64_t> pop3_stat_count(const std::string& line) {
    // Position 3 is just past "+OK"; for "+OK 2 320" the first token, 2, is returned.
    size_t pos = 3;
    return pop3_parse_count(pop3_next_token(line, pos));
}

Pop3UidlLine pop3_uidl_line(const std::string& line, size_t pos) {
    Pop3UidlLine result;
    result.n = message_number(pop3_next_token(line, pos));
    while (pos < line.size() && blank(line[pos])) ++pos;
    // After the number's blanks are skipped here and trailing blanks are cut below, the id may
    // still hold inner blanks.
    result.id = line.substr(std::min(pos, line.size()));
    while (!result.id.empty() && blank(result.id.back())) result.id.pop_back();
    return result;
}

Pop3ListLine pop3_list_line(const std::string& line, size_t pos) {
    Pop3ListLine result;
    result.n = message_number(pop3_next_token(line, pos));
    // Only the token right after the number is read; anything behind it is ignored.
    result.size = pop3_parse_count(pop3_next_token(line, pos));
    return result;
}

namespace {

// Calls `take` with each line of a list answer, its CR taken off.
template <typename Take>
void for_each_list_line(const std::string& data, Take&& take) {
    size_t p = 0;
    while (p < data.size()) {
        size_t nl = data.find('\n', p);
        if (nl == std::string::npos) nl = data.size();
        std::string line = data.substr(p, nl - p);
        // When the last line has no LF, nl equals the size and p goes past it, which ends the
        // loop; a final LF yields no empty extra line.
        p = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        take(line);
    }
}

}  // namespace

std::map<int32_t, std::string> pop3_uidl_list(const std::string& data) {
    std::map<int32_t, std::string> ids;
    for_each_list_line(data, [&ids](const std::string& line) {
        Pop3UidlLine listed = pop3_uidl_line(line, 0);
        // emplace never overwrites, so the first line listing a number keeps it.
        if (listed.n != 0 && !listed.id.empty()) ids.emplace(listed.n, std::move(listed.id));
    });
    return ids;
}

std::map<int32_t, int64_t> pop3_size_list(const std::string& data) {
    std::map<int32_t, int64_t> sizes;
    for_each_list_line(data, [&sizes](const std::string& line) {
        const Pop3ListLine listed = pop3_list_line(line, 0);
        if (listed.n != 0 && listed.size) sizes.emplace(listed.n, *listed.size);
    });
    return sizes;
}

bool pop3_capa_pipelining(const std::string& data) {
    bool found = false;
    for_each_list_line(data, [&found](const std::string& line) {
        // The capability's name is the line's first word; any case.
        const size_t end = line.find_first_of(" \t");
        // With no blank, end is npos and the whole line is the name.
        const std::string_view name = std::string_view(line).substr(0, end);
        constexpr std::string_view kName = "PIPELINING";
        if (name.size() != kName.size()) return;
        for (size_t i = 0; i < name.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(name[i])) != kName[i]) return;
        found = true;
    });
    return found;
}

std::string pop3_apop_stamp(const std::string& greeting) {
    const size_t lt = greeting.find('<');
    // The '>' is searched only behind the '<'.
    const size_t gt = lt == std::string::npos ? std::string::npos : greeting.find('>', lt);
    if (gt == std::string::npos) return {};
    // Both brackets are kept, hence the length gt - lt + 1.
    return greeting.substr(lt, gt - lt + 1);
}

std::string pop3_apop_digest(const std::string& stamp, const std::string& password) {
    // Qt's toHex gives lowercase hex digits.
    return QCryptographicHash::hash(QByteArray::fromStdString(stamp + password), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

bool pop3_has_line_break(const std::string& s) {
    // The explicit length 3 makes the NUL part of the set; a plain literal would end at it.
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// ---- the reader --------------------------------------------------------------------------

void Pop3Reader::append(const char* bytes, size_t size) { buf_.append(bytes, size); }

char* Pop3Reader::append_space(size_t size) {
    const size_t at = buf_.size();
    // The new bytes are zero-filled; the returned pointer is good only until the buffer changes
    // again.
    buf_.resize(at + size);
    return buf_.data() + at;
}

// The min keeps a too-large `size` from wrapping below zero.
void Pop3Reader::drop_unfilled(size_t size) { buf_.resize(buf_.size() - std::min(size, buf_.size())); }

void Pop3Reader::drop_input() {
    buf_.clear();
    // scan_ is reset too, since it counted bytes that are gone.
    pos_ = scan_ = 0;
}

void Pop3Reader::reset() {
    drop_input();
    discard_answer();
}

void Pop3Reader::compact() {
    if (pos_ == buf_.size()) {
        drop_input();
    } else if (pos_ > max_line_) {
        buf_.erase(0, pos_);
        scan_ -= std::min(scan_, pos_);
        pos_ = 0;
    }
}

Pop3Reader::Result Pop3Reader::take_line(std::string& line) {
    // Bytes already searched during an earlier Wait are not searched again.
    const size_t from = std::max(scan_, pos_);
    const size_t nl = buf_.find('\n', from);
    if (nl == std::string::npos) {
        scan_ = buf_.size();
        // With no LF in sight, more than max_line_ unread bytes can no longer end in an allowed
        // line.
        return buf_.size() - pos_ > max_line_ ? Result::LineTooLong : Result::Wait;
    }
    // The length counted here includes a CR but not the LF.
    if (nl - pos_ > max_line_) return Result::LineTooLong;
    size_t end = nl;
    // The end > pos_ test keeps a bare "\n" line from looking before its own start.
    if (end > pos_ && buf_[end - 1] == '\r') --end;
    line.assign(buf_, pos_, end - pos_);
    pos_ = scan_ = nl + 1;
    return Result::Line;
}

void Pop3Reader::start_answer(size_t cap, bool list) {
    in_answer_ = true;
    list_ = list;
    overflow_ = false;
    data_.clear();
    cap_ = cap;
}

Pop3Reader::Result Pop3Reader::take_answer_line(bool& finished) {
    finished = false;
    if (!list_) {
        // A message's whole lines up to the next one that starts with a dot are taken in one piece:
        // only such a line (stuffed, or the end) needs a look of its own.
        const char* b = buf_.data();
        const size_t size = buf_.size();
        size_t run_end = pos_;
        size_t search_from = std::max(scan_, pos_);
        // run_end always sits at a line start and stops at a line opening with '.' or with no LF
        // yet. For "a\r\nb\r\n.\r\n" from 0 it moves to 3, then 6, and stops at the dot.
        while (run_end < size && b[run_end] != '.') {
            const void* nl = std::memchr(b + search_from, '\n', size - search_from);
            if (nl == nullptr) break;
            run_end = static_cast<size_t>(static_cast<const char*>(nl) - b) + 1;
            search_from = run_end;
        }
        if (run_end > pos_) {
            data_.append(b + pos_, run_end - pos_);
            pos_ = scan_ = run_end;
            // The cap is checked after appending, so a run may carry data_ past it before the
            // error is returned.
            if (data_.size() > cap_) return Result::ReplyTooLarge;
            return Result::Line;
        }
    }
    const size_t from = std::max(scan_, pos_);
    const size_t nl = buf_.find('\n', from);
    if (nl == std::string::npos) {
        scan_ = buf_.size();
        if (list_) {
            // A list past its cap is read to its end and dropped; only its lines stay bounded.
            if (buf_.size() - pos_ > max_line_) return Result::LineTooLong;
        } else if (data_.size() + (buf_.size() - pos_) > cap_) {
            return Result::ReplyTooLarge;
        }
        return Result::Wait;
    }
    const size_t len = nl + 1 - pos_;
    const char* p = buf_.data() + pos_;
    if (list_ && len > max_line_) return Result::LineTooLong;
    // The terminator is "." followed by CR LF (length 3) or by LF alone (length 2).
    if ((len == 3 && p[0] == '.' && p[1] == '\r') || (len == 2 && p[0] == '.')) {
        finished = true;
    } else if (list_ && (overflow_ || data_.size() + len > cap_)) {
        // Once set, every later line is dropped and data_ stays empty while reading goes on to the
        // ".".
        overflow_ = true;
        data_.clear();
    } else if (p[0] == '.') {
        // Undoes dot-stuffing, so "..x\r\n" becomes ".x\r\n".
        data_.append(p + 1, len - 1);
    } else {
        data_.append(p, len);
    }
    pos_ = scan_ = nl + 1;
    if (data_.size() > cap_) return Result::ReplyTooLarge;
    return Result::Line;
}

std::string Pop3Reader::take_answer() {
    std::string data = std::move(data_);
    // discard_answer clears whatever the move left behind.
    discard_answer();
    return data;
}

void Pop3Reader::discard_answer() {
    in_answer_ = false;
    list_ = false;
    overflow_ = false;
    data_.clear();
}

}  // namespace qf
