#include "setup/online_lookups.h"

#include "archive/message_display.h"
#include "setup/options_dialog.h"

namespace qf {

namespace {

const char* const kParagraphs = "\r\r";

bool zone_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string offer_text(const std::string& host) { return kBlacklistOffer + host + "?"; }

}  // namespace

bool plausible_version_reply(std::string_view trimmed) { return trimmed.size() >= 3 && trimmed.size() <= 7; }

bool plausible_zone_reply(std::string_view reply) { return reply.size() >= 10 && reply.size() <= 29; }

bool valid_zone_name(std::string_view zone) {
    if (zone.empty() || zone.size() > 253) return false;
    int labels = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = zone.find('.', start);
        const std::string_view label =
            zone.substr(start, dot == std::string_view::npos ? zone.npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            if (!zone_label_char(c)) return false;
        }
        ++labels;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels >= 2;
}

std::string trimmed_zone(std::string_view zone) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!zone.empty() && space(zone.front())) zone.remove_prefix(1);
    while (!zone.empty() && space(zone.back())) zone.remove_suffix(1);
    return std::string(zone);
}

std::string not_a_zone_message(std::string_view typed) {
    return "'" + std::string(typed) + kBlacklistNotDnsName;
}

void OnlineLookups::check_for_updates(OptionsDialog& dialog) const {
    OptionsDialogView& view = dialog.view();
    if (no_site) {
        view.show_message(kUpdatesNoService);
        return;
    }
    view.set_busy(true);
    const std::string reply = trim_blanks(download ? download(kVersionPath) : std::string());
    view.set_busy(false);
    if (!plausible_version_reply(reply)) {
        view.show_message(std::string(kUpdatesUnreachable1) + kParagraphs + kUpdatesUnreachable2);
        return;
    }
    if (reply == version) {
        view.show_message(kUpdatesCurrent);
        return;
    }
    view.show_message(kUpdatesNew1 + reply + kParagraphs + kUpdatesNew2);
    dialog.set_launch_homepage_for_updates(1);
    dialog.save_options();
}

void OnlineLookups::get_blacklist_server(OptionsDialog& dialog) const {
    OptionsDialogView& view = dialog.view();
    view.set_busy(true);
    std::string reply;
    if (download) {
        // The first reply is only a warm-up of the site's answer; the second one counts.
        reply = download(kBlacklistPath);
        if (!reply.empty()) reply = download(kBlacklistPath);
    }
    view.set_busy(false);
    const std::string zone = trim_blanks(reply);
    // The zone decides which server learns the address of every relay the filter looks at: it is
    // taken only when it is a plain DNS name.
    if (plausible_zone_reply(reply) && valid_zone_name(zone)) {
        dialog.set_blacklist_server(zone);
    } else {
        view.show_message(kBlacklistError + host + ".");
    }
}

void OnlineLookups::set_blacklist_server(OptionsDialog& dialog) const {
    OptionsDialogView& view = dialog.view();
    // Without a web site there is no recommended zone to fetch: the zone is only typed.
    if (!no_site && !dialog.blacklist_fetched() && view.ask_yes_no(offer_text(host))) {
        get_blacklist_server(dialog);
        dialog.set_blacklist_fetched(true);
    }
    // The zone names the server that learns the address of every relay the filter looks at: a
    // typed one is taken only as a DNS name, and the box comes again until it is one or the user
    // cancels, which keeps the zone as it was.
    std::string shown = dialog.blacklist_server();
    for (;;) {
        const std::string answer = view.input_box(kBlacklistPrompt, kBlacklistTitle, shown);
        if (answer.empty()) return;
        const std::string zone = trimmed_zone(answer);
        if (valid_zone_name(zone)) {
            dialog.set_blacklist_server(zone);
            return;
        }
        view.show_message(not_a_zone_message(answer));
        shown = answer;
    }
}

void OnlineLookups::blacklist_ticked(OptionsDialog& dialog, bool aggressive) const {
    OptionsDialogView& view = dialog.view();
    if (no_site) {
        // Nothing to offer without a web site; the aggressive choice still says why the box is now
        // ticked.
        if (aggressive) view.show_message(kBlacklistAggressiveNote);
        return;
    }
    bool yes = false;
    if (aggressive) {
        yes = view.ask_yes_no(std::string(kBlacklistAggressiveNote) + kParagraphs + offer_text(host));
    } else if (!dialog.blacklist_fetched()) {
        yes = view.ask_yes_no(offer_text(host));
    }
    if (yes) {
        get_blacklist_server(dialog);
        dialog.set_blacklist_fetched(true);
    }
}

}  // namespace qf
