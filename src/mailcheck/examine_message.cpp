#include "mailcheck/examine_message.h"

#include <exception>
#include <memory>
#include <string>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "mailcheck/pop3_requests.h"
#include "platform/message_parser.h"

namespace qf {

namespace {

// The To or CC list as the parser gives it; a failing call adds nothing.
template <class Count, class Addr, class Name>
std::vector<Recipient> recipients(Count count, Addr addr, Name name) {
    std::vector<Recipient> out;
    int16_t n = 0;
    try {
        n = count();
    } catch (const std::exception&) {
        return out;
    }
    for (int16_t k = 1; k > 0 && k <= n; ++k) {
        Recipient r;
        try {
            r.address = addr(k);
        } catch (const std::exception&) {
        }
        try {
            r.name = name(k);
        } catch (const std::exception&) {
        }
        out.push_back(std::move(r));
    }
    return out;
}

void fill_message(Main& m, MessageParser& parser, ScoringContext& ctx) {
    auto& msg = m.message;
    write_log(m, "assigning rawcontent to message_raw");
    msg.message_raw = parser.RawContent();
    write_log(m, "assigning getbodytext to raw_text");
    msg.raw_text = parser.GetBodyText();
    msg.message_text = make_message_text(msg.raw_text);
    write_log(m, "assigning bodyformat to message_bodyformat");
    ctx.message_bodyformat = parser.GetBodyFormat();
    write_log(m, "assigning message_altbody");
    msg.message_altbody = parser.GetAltBody();
    write_log(m, "assigning message_nohtml");
    msg.message_nohtml = finish_nohtml(MessageParser::HtmlToText(msg.message_text));
    msg.message_body = msg.raw_text;
    msg.message_header = parser.GetHeader();
    msg.message_subject = subject_or_placeholder(parser.GetSubject());
    msg.message_from = parser.GetFrom();
    ctx.from_address = parser.GetFromAddress();
    ctx.reply_to = parser.GetReplyTo();
    fill_search_text(m);
}

}  // namespace

void start_message_state(Main& m) {
    auto& msg = m.message;
    msg.spam_index = 0;
    msg.purge_flag = false;
    msg.lookup_stopped = false;
    msg.attachment_count = 0;
    msg.message_raw.clear();
    msg.message_from.clear();
    msg.message_subject.clear();
    ++msg.texts_generation;  // no search text made before stands for this message
    msg.check_start_time = m.services.clock.timer();
}

void score_parsed_message(Main& m, MessageParser& parser, CheckingIconView* icon, const Scorer& scorer) {
    auto& msg = m.message;
    ScoringContext ctx;
    ctx.icon = icon;
    fill_message(m, parser, ctx);
    write_log(m, "Message ID: " + msg.message_id);
    write_log(m, "From: " + msg.message_from + " " + ctx.from_address);
    write_log(m, "Subject: " + msg.message_subject);

    try {
        ctx.parser_attachment_count = parser.GetAttachmentCount();
    } catch (const std::exception&) {
        ctx.parser_attachment_count.reset();
    }
    // The archive's form follows the count even when a scorer of its own leaves it alone.
    msg.attachment_count = ctx.parser_attachment_count.value_or(0);
    // The names as far as the parser gives them; the attachment rule ends where they end.
    try {
        for (int16_t i = 1; i > 0 && i <= msg.attachment_count; ++i)
            ctx.attachment_names.push_back(parser.GetAttachmentName(i));
    } catch (const std::exception&) {
    }
    ctx.to_recipients = recipients([&] { return parser.GetRecipientCount(); },
                                   [&](int16_t k) { return parser.GetRecipientAddr(k); },
                                   [&](int16_t k) { return parser.GetRecipientName(k); });
    ctx.cc_recipients =
        recipients([&] { return parser.GetCCCount(); }, [&](int16_t k) { return parser.GetCCAddr(k); },
                   [&](int16_t k) { return parser.GetCCName(k); });
    scorer(m, ctx);
}

FetchResult examine_message(Main& m, int32_t n, MessageParser& parser, CheckingIconView* icon,
                            const Scorer& scorer, const std::function<void()>& fetched) {
    auto& msg = m.message;
    if (!m.components.popmsg) m.components.popmsg = std::make_shared<MessageParser>();
    MessageParser& received = *m.components.popmsg;

    received.RawContent("");
    write_log(m, "Setting Icon to ON");
    if (icon != nullptr) icon->icon_on();
    write_log(m, "About to get raw content");
    raw_content(m, n);

    bool header_only = false;
    if (received.RawContent().empty()) {
        write_log(m, "Raw content was empty");
        // A download cut off with the session: the message is tried again at the next check.
        if (pop_session_lost(m)) return FetchResult::session_lost;
        get_message_header(m, n);
        if (received.RawContent().empty() && pop_session_lost(m)) return FetchResult::session_lost;
        msg.spam_index = -800;
        header_only = true;
    } else if (fetched) {
        fetched();
    }
    // From here on the check's own parser holds the message; whatever the events of a later
    // wait put into the other one cannot change what is scored and archived.
    parser.RawContent(received.TakeRawContent());

    score_parsed_message(m, parser, icon, scorer);
    return header_only ? FetchResult::header_only : FetchResult::whole;
}

}  // namespace qf
