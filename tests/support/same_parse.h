// Comparing two readings of one message field by field, for the tests that hold the parser's
// lean reading against GMime's message tree.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/message_parser.h"

namespace qf::test {

// Every field of `lean` equals the same field of `reference`.
inline ::testing::AssertionResult same_parse(const MessageParser::Parsed& lean,
                                             const MessageParser::Parsed& reference) {
    // Every difference is gathered before the result is returned, so a failure lists all differing
    // fields at once rather than only the first.
    std::string diff;
    // Each side is shown cut to its first 200 bytes, which keeps a long body readable in the
    // failure text.
    auto field = [&](const char* name, const std::string& a, const std::string& b) {
        if (a != b)
            diff += std::string("\n  ") + name + ": lean \"" + a.substr(0, 200) + "\" reference \"" +
                    b.substr(0, 200) + "\"";
    };
    // Differences in the flags is_message, has_html and has_plain are reported by name only,
    // without their values.
    if (lean.is_message != reference.is_message) diff += "\n  is_message differs";
    field("subject", lean.subject, reference.subject);
    field("from", lean.from, reference.from);
    field("from_address", lean.from_address, reference.from_address);
    field("reply_to", lean.reply_to, reference.reply_to);
    field("html", lean.html, reference.html);
    field("plain", lean.plain, reference.plain);
    if (lean.has_html != reference.has_html) diff += "\n  has_html differs";
    if (lean.has_plain != reference.has_plain) diff += "\n  has_plain differs";
    // Attachments compare as whole ordered lists. On any difference both lists are printed in
    // full, lean entries marked L and reference entries marked R.
    if (lean.attachments != reference.attachments) {
        diff += "\n  attachments: lean " + std::to_string(lean.attachments.size()) + " reference " +
                std::to_string(reference.attachments.size());
        for (const auto& a : lean.attachments) diff += " L[" + a + "]";
        for (const auto& a : reference.attachments) diff += " R[" + a + "]";
    }
    auto addresses = [&](const char* name, const std::vector<MessageParser::Address>& a,
                         const std::vector<MessageParser::Address>& b) {
        // Two address lists match only with the same length and, position by position, the same
        // name and addr, so order counts.
        bool same = a.size() == b.size();
        for (size_t i = 0; same && i < a.size(); ++i) same = a[i].name == b[i].name && a[i].addr == b[i].addr;
        if (same) return;
        diff += std::string("\n  ") + name + ":";
        for (const auto& x : a) diff += " L[" + x.name + "|" + x.addr + "]";
        for (const auto& x : b) diff += " R[" + x.name + "|" + x.addr + "]";
    };
    addresses("to", lean.to, reference.to);
    addresses("cc", lean.cc, reference.cc);
    // The failure text is the gathered list, one difference per line.
    if (diff.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << diff;
}

}  // namespace qf::test
