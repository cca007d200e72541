// The POP3 reply reader on any bytes a server may send, driven as the client drives it: the
// greeting (with its APOP stamp), then replies to a plan of requests (STAT, UIDL n, LIST n, RETR,
// the UIDL and LIST lists), the bytes arriving in pieces of any size. Lines and answers stay within
// their bounds, and every list answer goes through the list readers and the capability reader.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/pop3_wire.h"

namespace {

using namespace qf;

enum class Kind { Count, MsgId, MsgSize, Retrieve, IdList, SizeList };

Kind kind_at(uint8_t plan, int step) {
    // Three bits a request, wrapping round the plan byte.
    const int bits = (plan >> ((step * 3) % 6)) & 7;
    return static_cast<Kind>(bits % 6);
}

// A CAPA answer is read as a list is: PIPELINING is found only where a line starts with it.
void read_capabilities(const std::string& data) {
    if (!pop3_capa_pipelining(data)) return;
    bool named = false;
    size_t start = 0;
    while (start <= data.size() && !named) {
        const size_t end = std::min(data.find('\n', start), data.size());
        std::string word = data.substr(start, std::min<size_t>(end - start, 10));
        for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        named = word == "PIPELINING";
        start = end + 1;
    }
    QF_FUZZ_CHECK(named);
}

void read_list(const std::string& data, bool ids) {
    read_capabilities(data);
    // Every entry kept is one a per-message answer could give.
    if (ids) {
        for (const auto& [n, id] : pop3_uidl_list(data)) {
            QF_FUZZ_CHECK(n > 0);
            QF_FUZZ_CHECK(!id.empty() && id.find('\n') == std::string::npos);
        }
    } else {
        for (const auto& [n, size] : pop3_size_list(data)) {
            QF_FUZZ_CHECK(n > 0);
            QF_FUZZ_CHECK(size >= 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    const size_t max_line = 8 + size_t{in.byte()} * 4;
    const size_t cap = 16 + size_t{in.byte()} * 64;
    const size_t piece = 1 + in.byte() % 64;
    const uint8_t plan = in.byte();
    const std::string_view wire = in.rest();

    Pop3Reader reader(max_line);
    size_t fed = 0;
    bool greeted = false;
    int step = 0;
    Kind current = Kind::Count;
    while (true) {
        if (fed < wire.size()) {
            const size_t n = std::min(piece, wire.size() - fed);
            reader.append(wire.data() + fed, n);
            fed += n;
        }
        bool waiting = false;
        bool ended = false;
        while (!waiting && !ended) {
            if (reader.in_answer()) {
                bool finished = false;
                const Pop3Reader::Result r = reader.take_answer_line(finished);
                if (r == Pop3Reader::Result::Wait) {
                    waiting = true;
                } else if (r != Pop3Reader::Result::Line) {
                    ended = true;
                } else if (finished) {
                    const bool list = current == Kind::IdList || current == Kind::SizeList;
                    const bool overflowed = reader.overflowed();
                    const std::string answer = reader.take_answer();
                    QF_FUZZ_CHECK(!reader.in_answer());
                    QF_FUZZ_CHECK(answer.size() <= cap);
                    QF_FUZZ_CHECK(!overflowed || answer.empty());
                    if (list && !overflowed) read_list(answer, current == Kind::IdList);
                    current = kind_at(plan, ++step);
                }
                continue;
            }
            std::string line;
            const Pop3Reader::Result r = reader.take_line(line);
            if (r == Pop3Reader::Result::Wait) {
                waiting = true;
                continue;
            }
            if (r != Pop3Reader::Result::Line) {
                ended = true;
                continue;
            }
            QF_FUZZ_CHECK(line.size() <= max_line);
            QF_FUZZ_CHECK(line.find('\n') == std::string::npos);
            const Pop3Status status = pop3_status(line);
            const std::string text = pop3_reply_text(line);
            for (const char c : text) QF_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
            if (status == Pop3Status::Neither) {
                ended = true;  // out of step: the session ends
                continue;
            }
            if (!greeted) {
                greeted = true;
                const std::string stamp = pop3_apop_stamp(line);
                if (!stamp.empty()) {
                    QF_FUZZ_CHECK(stamp.front() == '<' && stamp.back() == '>');
                    QF_FUZZ_CHECK(pop3_apop_digest(stamp, "secret").size() == 32);
                }
                continue;
            }
            if (status == Pop3Status::Err) {
                current = kind_at(plan, ++step);
                continue;
            }
            switch (current) {
                case Kind::Count:
                    pop3_stat_count(line);
                    break;
                case Kind::MsgId:
                    QF_FUZZ_CHECK(pop3_uidl_line(line, 3).n >= 0);
                    break;
                case Kind::MsgSize:
                    pop3_list_line(line, 3);
                    break;
                case Kind::Retrieve:
                    reader.start_answer(cap, false);
                    continue;
                case Kind::IdList:
                case Kind::SizeList:
                    reader.start_answer(cap, true);
                    continue;
            }
            current = kind_at(plan, ++step);
        }
        if (ended || fed >= wire.size()) break;
        reader.compact();
    }
    size_t pos = 0;
    const std::string all(wire);
    while (pos < all.size() && !pop3_next_token(all, pos).empty()) {
    }
    pop3_has_line_break(all);
    return 0;
}
