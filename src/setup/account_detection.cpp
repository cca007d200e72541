/*
 * Fills the account dialog from an e-mail address the user types, trying three sources in turn: a
 * table of ISP rules, a help page matched by domain, and finally probing likely POP3 host names.
 * The helpers above `detect_account_from_address` only parse the address, match rules and build
 * the list of hosts to probe. The probe uses the program's shared POP3 client.
 * `m.schedule.account_detected` records which source succeeded, and `guessed_account` is set when
 * the log-on name is only a guess.
 */
#include "setup/account_detection.h"

#include "core/log_writer.h"
#include "core/program_state.h"
#include "mailcheck/pop3_requests.h"
#include "platform/ascii_case.h"
#include "platform/pop3_client.h"
#include "platform/resolver.h"
#include "setup/account_config.h"

namespace qf {

namespace {

// Each prefix is joined to the address's domain in this order; only joins that form a valid host
// name are probed.
constexpr std::string_view kCandidatePrefixes[] = {"pop.",        "pop3.",    "mail.",     "mailhost.",
                                                   "popmail.",    "mailbox.", "incoming.", "postoffice.",
                                                   "pop-server.", "imap."};

// An empty part matches every text. Both sides are lowered as ASCII, so other bytes must match
// exactly.
bool contains_ignoring_case(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    return ascii_lower(text).find(ascii_lower(part)) != std::string::npos;
}

// Only spaces and tabs are trimmed, not other whitespace.
std::string trim_blanks(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return std::string(text.substr(b, e - b));
}

}  // namespace

// Any byte up to and including space, or DEL, rejects the address, and it must hold exactly one
// '@'. So "a@b@c" and "" both fail.
bool is_acceptable_address(std::string_view address) {
    size_t ats = 0;
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F) return false;
        if (c == '@') ++ats;
    }
    return ats == 1;
}

// Without an '@', the whole address is the user part.
std::string user_part(std::string_view address) {
    const size_t at = address.find('@');
    return std::string(address.substr(0, at == std::string_view::npos ? address.size() : at));
}

// The text after the first '@'; without an '@', an empty string.
std::string domain_part(std::string_view address) {
    const size_t at = address.find('@');
    return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

// A rule counts only if its match text occurs in the address (any case) and its POP server is a
// valid host name. A later matching rule overwrites the server and log-on an earlier one set. An
// unknown `logon_form` keeps any log-on already set.
void apply_isp_rule(std::string_view address, const IspRule& rule, DetectedBoxes& boxes) {
    if (!contains_ignoring_case(address, rule.match)) return;
    if (!is_valid_host_name(std::string(rule.pop_server))) return;
    boxes.matched = true;
    boxes.pop_server = std::string(rule.pop_server);
    if (rule.logon_form == "email") {
        boxes.pop_logon = std::string(address);
        boxes.pop_logon_set = true;
    } else if (rule.logon_form == "user") {
        boxes.pop_logon = user_part(address);
        boxes.pop_logon_set = true;
    } else if (rule.logon_form == "none") {
        boxes.guessed = true;
        boxes.pop_logon = user_part(address);
        boxes.pop_logon_set = true;
    }
}

DetectedBoxes apply_isp_table(std::string_view address, std::span<const IspRule> table) {
    DetectedBoxes boxes;
    for (const IspRule& rule : table) apply_isp_rule(address, rule, boxes);
    return boxes;
}

// For "example.org" this gives "pop.example.org" through "imap.example.org", then the SMTP server
// if it is longer than 5 characters. Duplicates are not removed.
std::vector<std::string> probe_candidates(std::string_view domain, std::string_view smtp_server) {
    std::vector<std::string> hosts;
    for (const std::string_view prefix : kCandidatePrefixes) {
        std::string host = std::string(prefix) + std::string(domain);
        if (is_valid_host_name(host)) hosts.push_back(std::move(host));
    }
    if (smtp_server.size() > 5 && is_valid_host_name(std::string(smtp_server)))
        hosts.emplace_back(smtp_server);
    return hosts;
}

// The last matching entry wins. An entry with an empty domain matches every address.
std::string help_page_for(std::string_view address, std::span<const HelpPage> pages) {
    std::string url;
    for (const HelpPage& page : pages) {
        if (contains_ignoring_case(address, page.domain)) url = std::string(page.url);
    }
    return url;
}

// An empty answer offers OK/Cancel, and Cancel returns with only the description filled. An
// unacceptable address is reported and asked for again.
void detect_account_from_address(Main& m, AccountDialogView& dialog, DetectionView& view,
                                 const DetectionPlatform& platform) {
    dialog.set_text(AccountField::account_name, kDetectDescription);
    std::string address;
    for (;;) {
        address = trim_blanks(view.ask_address(kAskAddressPrompt, kAskAddressTitle));
        if (address.empty()) {
            if (!view.ask_ok_cancel(kAddressRequired)) return;
            continue;
        }
        if (!is_acceptable_address(address)) {
            view.show_message(kAddressInvalid);
            continue;
        }
        break;
    }
    dialog.set_text(AccountField::email, address);

    // A DNS that keeps the detection waiting (one that drops queries costs every look-up its whole
    // wait) is named in the detecting window, which comes up for it when it is not up yet.
    bool detecting_shown = false;
    // The watch lasts until this function returns. The first slow wait brings up the detecting
    // window, and `detecting_shown` makes sure it is hidden before the success message.
    const SlowLookupWatch watch(m.resolver, [&view, &detecting_shown](const SlowLookup& lookup) {
        if (lookup.phase == SlowLookup::Phase::waiting) {
            if (!detecting_shown) view.show_detecting();
            detecting_shown = true;
            view.set_detecting_status(kDetectingDnsWait + lookup.name + "...");
        } else if (lookup.phase == SlowLookup::Phase::unanswered) {
            view.set_detecting_status(kDetectingDnsNoAnswer + lookup.name + ".");
        } else {
            view.set_detecting_status("");
        }
    });

    // The mail server of the domain is the likely SMTP server.
    const std::string smtp = platform.mail_server ? platform.mail_server(address) : std::string();
    dialog.set_text(AccountField::smtp_server, smtp);

    const DetectedBoxes boxes = apply_isp_table(address, platform.table);
    if (boxes.matched) {
        dialog.set_text(AccountField::pop_server, boxes.pop_server);
        if (boxes.pop_logon_set) dialog.set_text(AccountField::pop_logon, boxes.pop_logon);
        if (boxes.guessed) m.schedule.guessed_account = true;
    }
    // The field itself is read back, so a POP server already in the form also ends detection here.
    if (!dialog.text(AccountField::pop_server).empty()) {
        if (detecting_shown) view.hide_detecting();
        view.show_message(join_paragraphs({kDetectedLine1, kDetectedLine2}));
        m.schedule.account_detected = kDetectedFromTable;
        return;
    }

    view.show_detecting();
    m.services.events.deliver_pending();
    const std::string page = help_page_for(address, platform.pages);
    // Probing happens only when no help page matched. SSL is turned off and the probe port is set
    // before each candidate is stored as the account's server and probed.
    if (page.empty()) {
        if (!m.components.popmain) create_popmain(m);
        Pop3Client& client = *m.components.popmain;
        client.ssl_uninit();
        client.set_server_port(platform.probe_port);
        const std::vector<std::string> hosts = probe_candidates(domain_part(address), smtp);
        if (hosts.empty()) write_log(m, "The address's domain is not a host name: no server was tried.");
        for (const std::string& host : hosts) {
            m.account.pop_server = host;
            probe_pop_server(m, view.detecting_caption());
        }
    }
    view.hide_detecting();
    m.services.events.deliver_pending();

    // A detected server is checked before the help page. The log-on name is guessed as the user
    // part of the address.
    if (!m.account.detected_pop_server.empty()) {
        m.schedule.account_detected = kDetectedByProbe;
        dialog.set_text(AccountField::pop_server, m.account.detected_pop_server);
        m.schedule.guessed_account = true;
        dialog.set_text(AccountField::pop_logon, user_part(address));
        view.show_message(join_paragraphs({kDetectedLine1, kDetectedLine2}));
    } else if (!page.empty()) {
        m.schedule.account_detected = kDetectedHelpPage;
        view.show_message(join_paragraphs({kHelpPageLine1, kHelpPageLine2}));
        view.open_url(page);
    } else {
        view.show_message(join_paragraphs({kNotDetectedLine1, kNotDetectedLine2}));
    }
}

}  // namespace qf
