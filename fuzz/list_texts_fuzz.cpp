// The spam list's forms of what the message index holds: a sender read as addresses (GMime's
// address reader on any text) and an interception time written in one of several locales.
#include <QLocale>
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/received_text.h"
#include "fuzz_support.h"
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
    const std::string from(in.rest());

    const std::string sender = shown_sender(from);
    // Only a text with an address in it is shown in another form, and nothing is shown for none.
    if (from.find('@') == std::string::npos) QF_FUZZ_CHECK(sender == trimmed(from));
    QF_FUZZ_CHECK(sender.empty() == trimmed(from).empty());

    const QLocale& locale = locales[(flags >> 6) % 4];
    const QString shown = shown_received(received, locale);
    if (locale.language() == QLocale::C)
        QF_FUZZ_CHECK(shown == QString::fromUtf8(received.data(), received.size()));
    return 0;
}
