// The message parser on any bytes: every question the check asks of a fetched message, and the
// HTML-to-text step it runs on the body. Inputs in the form of address_lists.h stand for messages
// with long address headers. The source comes back byte for byte, the header is the
// start of the source, and every decoded text is UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "address_lists.h"
#include "fuzz_support.h"
#include "platform/message_parser.h"

using qf::MessageParser;
using qf::fuzz::well_formed_utf8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source = qf::fuzz::expanded(qf::fuzz::as_text(data, size));
    MessageParser parser;
    parser.RawContent(source);
    QF_FUZZ_CHECK(parser.RawContent() == source);

    const std::string header = parser.GetHeader();
    QF_FUZZ_CHECK(source.compare(0, header.size(), header) == 0);
    const std::string subject = parser.GetSubject();
    const std::string from = parser.GetFrom();
    const std::string body = parser.GetBodyText();
    const std::string alt = parser.GetAltBody();
    const int16_t format = parser.GetBodyFormat();
    QF_FUZZ_CHECK(format >= 0 && format <= 2);
    QF_FUZZ_CHECK(well_formed_utf8(subject));
    QF_FUZZ_CHECK(well_formed_utf8(from));
    QF_FUZZ_CHECK(well_formed_utf8(body));
    QF_FUZZ_CHECK(well_formed_utf8(alt));
    parser.GetFromAddress();
    parser.GetReplyTo();

    const int16_t attachments = parser.GetAttachmentCount();
    QF_FUZZ_CHECK(attachments >= 0);
    for (int16_t i = 0; i <= attachments + 1 && i > -1; ++i)
        QF_FUZZ_CHECK(well_formed_utf8(parser.GetAttachmentName(i)));
    const int16_t to = parser.GetRecipientCount();
    for (int16_t i = 0; i <= to + 1 && i > -1; ++i) {
        parser.GetRecipientAddr(i);
        QF_FUZZ_CHECK(well_formed_utf8(parser.GetRecipientName(i)));
    }
    const int16_t cc = parser.GetCCCount();
    for (int16_t i = 0; i <= cc + 1 && i > -1; ++i) {
        parser.GetCCAddr(i);
        QF_FUZZ_CHECK(well_formed_utf8(parser.GetCCName(i)));
    }

    MessageParser::HtmlToText(body);
    MessageParser::HtmlToText(source);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    return qf::fuzz::mutate_message(data, size, max_size, seed);
}
