// The spam list's forms of what the message index holds: a sender read as addresses (the program's
// reader of address lists on any text, held to GMime's reader where that one reads in bounded time
// and stack) and an interception time written in one of several locales. A sender in the form of
// address_lists.h stands for a long one.
// GMime's headers first: Qt's keyword macros would change GIO's.
#include "platform/address_list.h"
#include "platform/gmime_support.h"

#include <QLocale>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "address_lists.h"
#include "archive/received_text.h"
#include "fuzz_support.h"
#include "platform/encoded_words.h"
#include "platform/sender_text.h"

namespace {

std::string trimmed(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qf;
    static const QLocale locales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                      QLocale(QLocale::German, QLocale::Germany),
                                      QLocale(QLocale::Japanese, QLocale::Japan)};
    fuzz::Bytes in(data, size);
    const uint8_t flags = in.byte();
    const std::string received(in.take(flags % 64));
    // A sender in the index keeps a few hundred bytes; a few tens of kilobytes reach every depth
    // of groups that matters.
    const std::string from = fuzz::expanded(in.rest(), 32768);

    const std::string sender = shown_sender(from);
    // Only a text with an address in it is shown in another form, and nothing is shown for none.
    if (from.find('@') == std::string::npos) QF_FUZZ_CHECK(sender == trimmed(from));
    QF_FUZZ_CHECK(sender.empty() == trimmed(from).empty());

    // The reader gives what GMime's gives, where GMime's reads in bounded time and stack (a short
    // text, few groups).
    const std::string text = from.substr(0, from.find('\0'));
    if (text.size() <= 4096 && std::count(text.begin(), text.end(), ':') <= 200) {
        GPtr<InternetAddressList> list(parse_address_list(nullptr, text));
        const std::vector<ListedMailbox> expected = listed_mailboxes(list.get());
        const std::vector<ListedMailbox> read = read_address_list(nullptr, text);
        QF_FUZZ_CHECK(read.size() == expected.size());
        for (size_t i = 0; i < read.size(); ++i) {
            QF_FUZZ_CHECK(read[i].name == expected[i].name);
            QF_FUZZ_CHECK(read[i].addr == expected[i].addr);
        }
    }
    // Its work grows with the text alone: a bounded number of steps for each character.
    AddressListWork work;
    read_address_list(nullptr, text, true, SIZE_MAX, &work);
    QF_FUZZ_CHECK(work.steps <= 16 * text.size() + 64);
    // So does readying the text for it, however its starts of encoded words lie: each start (one
    // for two characters at most) looks at no more than a set name's room, twice.
    ReadyingWork readying;
    CharsetBudget budget;
    addresses_to_read(text, &budget, &readying);
    QF_FUZZ_CHECK(readying.steps <= (CharsetBudget::kMaxNameLength + 1) * text.size() + 64);

    const QLocale& locale = locales[(flags >> 6) % 4];
    const QString shown = shown_received(received, locale);
    if (locale.language() == QLocale::C)
        QF_FUZZ_CHECK(shown == QString::fromUtf8(received.data(), received.size()));
    return 0;
}

// Now and then the sender becomes a long list of repeated address tokens (after an address, so that
// it is read as one). The interception time before it keeps its length, or all of a shorter input,
// with the first byte saying so: the sender starts where the target looks for it.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    std::mt19937 random(seed);
    if (random() % 8 == 0 && size >= 1) {
        const size_t received = std::min<size_t>(size - 1, data[0] % 64);
        std::string in(reinterpret_cast<const char*>(data), 1 + received);
        in[0] = static_cast<char>((data[0] & 0xc0) | received);
        in += std::string(qf::fuzz::kRepeatForm);
        if (random() % 2 == 0) in += "s@x.test, ";
        in += qf::fuzz::kAddressTokens[random() % std::size(qf::fuzz::kAddressTokens)];
        in += qf::fuzz::repeat_of_tokens(random, qf::fuzz::kAddressTokens);
        if (in.size() <= max_size) {
            std::memcpy(data, in.data(), in.size());
            return in.size();
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}
