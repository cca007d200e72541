// Shared set-up of the phrase-test tests: message texts, and one call of a primitive through the
// program's path (with or without the prepared search text) or through the reference.
#pragma once

#include <string>

#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "scoring/phrase_tests.h"
#include "scoring/prepared_search.h"
#include "support/reference_scoring.h"

namespace qf::test {

// The defaults give one sender, one subject and a header with a single Received line; the raw text
// is that header followed by the blank line that ends it, and the three body texts start empty.
struct Texts {
    std::string from = "Sender <a@example.test>";
    std::string subject = "hello";
    std::string nohtml;
    std::string altbody;
    std::string text;
    std::string raw = "Received: from x\r\n\r\n";
    std::string header = "Received: from x\r\n";
};

// Copies every text into the message first and calls fill_search_text last, so whatever that call
// derives from the message texts is built from these values and not from the ones a test loaded
// earlier.
inline void load_texts(Main& m, const Texts& t) {
    m.message.message_from = t.from;
    m.message.message_subject = t.subject;
    m.message.message_nohtml = t.nohtml;
    m.message.message_altbody = t.altbody;
    m.message.message_text = t.text;
    m.message.message_raw = t.raw;
    m.message.message_header = t.header;
    fill_search_text(m);
}

// kPrepared and kUnprepared call the same program functions and differ only in whether a
// PreparedSearchScope exists during the call; kReference calls the reference versions instead.
enum class Path { kPrepared, kUnprepared, kReference };

inline const char* path_name(Path p) {
    return p == Path::kPrepared ? "prepared" : p == Path::kUnprepared ? "unprepared" : "reference";
}

enum class Kind { kBody, kHeader, kSubject, kSender, kCounted };

// The scope is made before the primitive runs and held until return, so only the prepared path
// runs inside it. The reference path returns before the scope would be made. cap is passed only to
// the counted primitive.
inline void call_primitive(Path path, Kind kind, Main& m, const std::string& phrase, int32_t points,
                           int32_t cap) {
    std::shared_ptr<PreparedSearchScope> scope;
    if (path == Path::kPrepared) scope = std::make_shared<PreparedSearchScope>(m);
    if (path == Path::kReference) {
        switch (kind) {
            case Kind::kBody:
                return reference::test_phrase(m, phrase, points);
            case Kind::kHeader:
                return reference::test_header_phrase(m, phrase, points);
            case Kind::kSubject:
                return reference::test_subject_phrase(m, phrase, points);
            case Kind::kSender:
                return reference::test_sender_phrase(m, phrase, points);
            case Kind::kCounted:
                return reference::test_phrase_counted(m, phrase, points, cap);
        }
    }
    switch (kind) {
        case Kind::kBody:
            return test_phrase(m, phrase, points);
        case Kind::kHeader:
            return test_header_phrase(m, phrase, points);
        case Kind::kSubject:
            return test_subject_phrase(m, phrase, points);
        case Kind::kSender:
            return test_sender_phrase(m, phrase, points);
        case Kind::kCounted:
            return test_phrase_counted(m, phrase, points, cap);
    }
}

}  // namespace qf::test
