/*
 * Runs the spam rules of one message in a fixed order and records in the ScoringContext whether
 * the message was filtered. The early steps run under skipping_errors: a std::exception there is
 * dropped and the chain goes on, while later rules have no such guard. A known sender or
 * recipient, or the program's own report title in the text, ends the chain early with filtered
 * false. Otherwise the phrase, subject, recipient, URL, image, body and sender rules add to
 * spam_index. The header, lame-domain and DNS-list checks run only while the index stays under the
 * threshold. The known-bad phrase and attachment step runs once: before the whitelist test when
 * senders_override is set, after the images otherwise.
 */
#include "mailcheck/scoring_chain.h"

#include <exception>
#include <string>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "mailcheck/body_rules.h"
#include "mailcheck/message_texts.h"
#include "rules/phrases/builtin_tables.h"
#include "rules/phrases/common_phrases_1.h"
#include "rules/phrases/common_phrases_2.h"
#include "rules/phrases/remove_phrases.h"
#include "scoring/content_heuristics.h"
#include "scoring/image_rules.h"
#include "scoring/known_lists.h"
#include "scoring/mitigating_phrases.h"
#include "scoring/point_model.h"
#include "scoring/prepared_search.h"
#include "scoring/received_rules.h"
#include "scoring/recipient_rules.h"
#include "scoring/relay_check.h"
#include "scoring/subject_sender_rules.h"
#include "scoring/url_check.h"

namespace qf {

namespace {

// One statement of a stretch of the chain whose failures are passed over: the statement ends
// where it failed and the chain goes on with the next one.
template <class F>
void skipping_errors(F&& statement) {
    // Only exceptions derived from std::exception are caught; anything else still leaves the
    // chain.
    try {
        statement();
    } catch (const std::exception&) {
    }
}

void log_elapsed(Main& m, std::string_view head) {
    // The line, with the time passed since check_start_time, is built only inside this lambda.
    write_log_lazily(m, [&] {
        std::string line(head);
        line += format_number(m.services.clock.timer() - m.message.check_start_time);
        return line;
    });
}

void icon_on(const ScoringContext& ctx) {
    // Without a tray the icon is simply not switched.
    if (ctx.icon) ctx.icon->icon_on();
}

void icon_off(const ScoringContext& ctx) {
    if (ctx.icon) ctx.icon->icon_off();
}

void known_bad_phrases_and_attachments(Main& m, const ScoringContext& ctx, std::string_view line) {
    // Each step is guarded on its own, so a failing log line does not stop the phrase search.
    skipping_errors([&] { write_log(m, line); });
    skipping_errors([&] { search_knownbad_phrases(m); });
    skipping_errors([&] {
        // Attachments are checked only when the message has some and block_attach is set.
        if (m.message.attachment_count > 0 && m.settings.block_attach)
            check_attachments(m, ctx.attachment_names);
    });
}

}  // namespace

void run_scoring_chain(Main& m, ScoringContext& ctx) {
    auto& msg = m.message;
    // Both scopes last until the function returns, the early whitelist return included.
    const PreparedSearchScope prepared(m);
    // Read once per check; here only when no check has read them.
    const KnownListsScope lists(m, &builtin_body_parts());

    check_recovered_marker(m);

    // Steps whose failures are passed over: the attachment count, the early known bad phrases
    // and attachments, the elapsed time and the recipient text.
    skipping_errors([&] {
        // A count the parser could not give is 0, never the count of an earlier message.
        msg.attachment_count = ctx.parser_attachment_count.value_or(0);
    });
    // With senders_override these checks also run for messages the whitelist later lets through.
    if (m.settings.senders_override)
        known_bad_phrases_and_attachments(m, ctx, "Processing Bad Phrases and Attachment Checking First");
    skipping_errors([&] { log_elapsed(m, "Elapsed Time: "); });
    skipping_errors([&] {
        ctx.recipient_text.clear();
        for (const auto* list : {&ctx.to_recipients, &ctx.cc_recipients})
            for (const Recipient& r : *list) {
                ctx.recipient_text += r.address;
                ctx.recipient_text += r.name;
            }
    });

    // The program's own spam report. An empty title would be found in every message.
    ctx.is_report = false;
    const std::string& title = m.info.report_title;
    if (!title.empty() && msg.message_text.find(title) != std::string::npos) {
        std::string lower = title;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        write_log(m, lower + " - skipping filters");
        msg.spam_index = 0;
        ctx.is_report = true;
    }

    const bool known_sender = search_known_senders(m, ctx.from_address, true);
    // The recipient text is searched with the flag false, the sender's address with true.
    const bool known_recipient = search_known_senders(m, ctx.recipient_text, false);
    if (ctx.is_report || known_sender || known_recipient) {
        write_log(
            m, "Message not filtered - sender / recipient on whitelist (or other previously logged reason)");
        ctx.filtered = false;
        return;
    }
    ctx.filtered = true;
    // Reset here so a value left by an earlier message cannot skip the URL and image checks.
    msg.stopped_filtering = false;

    check_mitigating_phrases(m);
    log_elapsed(m, "Elapsed After Mitigating Phrase Check: ");
    heavy_obfuscation_check(m);
    search_knowngood_phrases(m);
    check_remove_phrases(m);
    log_elapsed(m, "Elapsed After Remove Check: ");
    check_common_phrases_1(m);
    icon_off(ctx);
    check_common_phrases_2(m);
    if (m.us_or_aus == 1) check_german_words(m);
    icon_on(ctx);
    log_elapsed(m, "Elapsed After Common Phrase Check: ");
    check_subject_and_sender(m);
    log_elapsed(m, "Elapsed After Subject and Sender Check: ");
    if (msg.stopped_filtering) write_log(m, "Hit 3x the spam index and stopped filtering at somepoint");

    check_recipient_counts(m, ctx.to_recipients, ctx.cc_recipients);
    // Reset before the check, so only this message's recipients can set it.
    msg.addressed_to_me = false;
    check_addressed_to_me(m, ctx.to_recipients, ctx.cc_recipients);

    // Cleared before the URL check so values from an earlier message do not carry over.
    msg.whack_url = 0;
    msg.any_network_hit = false;
    // Both domains are derived here from the bare From address and the user's own address.
    msg.senderdomain = domain_part(ctx.from_address);
    m.account.user_domain = domain_part(m.account.users_email);

    if (!msg.stopped_filtering) {
        write_log(m, "not at 2x cap - doing URL's and images");
        check_urls(m, ctx.cancelled);
        log_elapsed(m, "Elapsed After URL Check: ");
        score_inline_images(m);
        check_attached_images(m);
        log_elapsed(m, "Elapsed After Checking Images: ");
    }

    if (!m.settings.senders_override)
        known_bad_phrases_and_attachments(m, ctx, "Processing Bad Phrases and Attachment Checking Last");

    run_body_rules(m, BodyRuleInputs{ctx.message_bodyformat, ctx.from_address, ctx.reply_to});

    check_knownbad_senders(m, ctx.from_address);
    // Checked twice: on the bare address, then on the full From text.
    check_knownbad_senders(m, msg.message_from);

    // The conservative setting skips the header and lame-domain checks, but not the DNS-list
    // check.
    const bool conservative = m.settings.filter_setting == "conservative";
    if (!conservative && msg.spam_index < m.settings.spam_threshold) {
        write_log(m, "Under spam threshhold - doing header check");
        check_received_headers(m);
    }
    // spam_index is read again after the header check. With threshold 10 and index 8, a header
    // check adding 3 gives 11, so lame_domain_check and dns_blacklist_check are both skipped.
    if (!conservative && msg.spam_index < m.settings.spam_threshold && m.us_or_aus == 1) {
        write_log(m, "Under spam threshhold - doing lame_domain check");
        lame_domain_check(m);
    }
    // Runs for every filter setting, and only while the index is still below the threshold.
    if (msg.spam_index < m.settings.spam_threshold) dns_blacklist_check(m, ctx.cancelled);
}

}  // namespace qf
