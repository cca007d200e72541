// The per-message form of `search_text` that the phrase tests search: folded once per message
// instead of once per test (about 5,500 tests run on every message).
//
// `search_text` is the run of from, subject, HTML-free text, alternative body, body text and
// (cut) raw message. When it is exactly that run, an occurrence that lies wholly inside the
// subject, HTML-free or body-text stretch is an occurrence in that text on its own, so those
// facts come from the one search too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qf {

// A raw message longer than this many bytes is searched only through its first kRawSearchCut.
inline constexpr size_t kRawSearchLimit = 15500;
inline constexpr size_t kRawSearchCut = 15000;

struct Main;
struct CurrentMessage;

struct PreparedSearch {
    // The state of the message texts this was made from. A change of the texts, even one that
    // rewrites a text in place with the same length, gives the message a new `texts_generation`,
    // and the form is then stale and not used. The buffer and size of `search_text` are checked
    // as well: a new search text put in without going through the writers is not trusted either.
    uint64_t texts_generation = 0;
    const char* source_data = nullptr;
    size_t source_size = 0;

    std::string folded;  // search_text, folded

    // Byte ranges [begin, end) of three stretches of search_text, valid only when
    // `segments_valid` (search_text checked to be exactly the run of the message's texts).
    bool segments_valid = false;
    size_t subject_begin = 0, subject_end = 0;
    size_t nohtml_begin = 0, nohtml_end = 0;
    size_t text_begin = 0, text_end = 0;
};

// Folds the message's search_text and works out its stretches.
std::shared_ptr<PreparedSearch> prepare_search(const CurrentMessage& msg);

// The prepared form of m's current search_text, or null when there is none or it is stale.
const PreparedSearch* current_prepared_search(const Main& m);

// Prepares the message's search text for the lifetime of the scope (the scoring chain, a test,
// a benchmark) and puts back what was there before at the end, so that no later change of the
// texts can meet a stale form.
class PreparedSearchScope {
  public:
    explicit PreparedSearchScope(Main& m);
    ~PreparedSearchScope();
    PreparedSearchScope(const PreparedSearchScope&) = delete;
    PreparedSearchScope& operator=(const PreparedSearchScope&) = delete;

  private:
    Main& m_;
    std::shared_ptr<PreparedSearch> previous_;
};

}  // namespace qf
