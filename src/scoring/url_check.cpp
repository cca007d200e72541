/*
 * Scores the first web address in a message, or the sender's domain when the body has none.
 * check_urls appends the subject to the body when it names a web address, normalises the text, and
 * takes the first address. While look-ups are on and us_or_aus is 1, it strips the scheme and
 * passes the host to look_up_host (DNS, country tables, the zbl check, the whois step). It then
 * runs the text through the structural rules and the rule table. Each rule's points go partly
 * straight into the score and partly into a running url_points total, which is capped at
 * kUrlPointsCap and added last. Most steps run inside skipping_errors, so a throw in one step
 * costs only that step.
 */
#include "scoring/url_check.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "platform/resolver.h"
#include "rules/countries/country_tables.h"
#include "rules/countries/network_test.h"
#include "scoring/address_text.h"
#include "scoring/check_lookup.h"
#include "scoring/class_c_list.h"
#include "scoring/point_model.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

using M = UrlRule::Match;

// The shared label of the twelve encoded-extension rows further down the table.
constexpr std::string_view kHiddenImage = ".%* - Probably Hidden Image";

// Rows are tested one by one in this order, and every row that matches counts, even where rows
// overlap. For example, "a.us/" matches both ".us" and ".us/", giving 200 to the score and 200 URL
// points. points_text is only text for the log and is never computed from the two numbers. Rows
// with an empty text use match kinds that ignore it.
constexpr UrlRule kUrlRules[] = {
    {".jpg", M::contains_any_case, 140, 110, "JPEG: ", " / 250"},
    {".gif", M::contains_any_case, 90, 160, "GIF: ", " / 250"},
    {".biz", M::contains_any_case, 690, 500, ".BIZ: ", " / 690 + 500"},
    {".kr", M::contains_any_case, 230, 0, ".kr: ", " / 230"},
    {".tw", M::contains_any_case, 230, 0, ".tw: ", " / 230"},
    {".tw/", M::contains_any_case, 230, 0, ".tw/: ", " / 230"},
    {".de/", M::contains_any_case, 330, 500, ".de/: ", " / 330 + 500"},
    {".hk", M::contains_any_case, 530, 320, ".hk: ", " / 530 + 320"},
    {".cn/", M::contains_any_case, 550, 620, ".cn/: ", " / 550 + 620"},
    {".sg/", M::contains_any_case, 550, 620, ".sg/: ", " / 550 + 620"},
    {".cn/?", M::contains_any_case, 550, 520, ".cn: ", " / 550 + 520"},
    {".cn", M::ends_with, 800, 520, "ends in .cn: ", " / 800 + 520"},
    {".sg", M::ends_with, 500, 600, "ends in .sg: ", " / 500 + 600"},
    {".exe", M::ends_with, 650, 720, "ends in .exe: ", " / 650 + 720"},
    {".hk/", M::contains_any_case, 230, 0, ".hk: ", " / 230"},
    {"casino", M::contains_any_case, 830, 0, "casino in url: ", " / 830"},
    {"penis", M::contains_any_case, 1200, 0, "penis in url: ", " / 1200"},
    {"gaming", M::contains_any_case, 530, 0, "gaming in url: ", " / 530"},
    {"gambling", M::contains_any_case, 530, 0, "gambling in url: ", " / 530"},
    {"google.com", M::contains_any_case, -290, 0, "google.com in URL: ", " / -290"},
    {".mx", M::contains_any_case, 180, 0, ".mx: ", " / 180"},
    {".info", M::contains_any_case, 750, 550, ".info: ", " / 750 + 550"},
    {".us", M::contains_any_case, 100, 100, ".us: ", " / 200"},
    {".us/", M::contains_any_case, 100, 100, ".us/: ", " / 200"},
    {":8080", M::contains_exact, 120, 120, ":8080: ", " / 240"},
    {"/b4/", M::contains_any_case, 250, 150, "/b4/: ", " / 400"},
    {"", M::contains_own_address, 400, 400, "URL Contains E-Mail Address: ", " / 400 + 400"},
    {"@", M::contains_exact, 300, 350, "URL contained '@' ", " / 300 + 350"},
    {".com@", M::contains_any_case, 200, 200, "URL contained '.com@' ", " / 200 + 200"},
    {".net@", M::contains_any_case, 300, 100, "URL contained '.net@' ", " / 300 + 100"},
    {":", M::contains_exact, 30, 220, "URL contained ':' ", " / 30 + 220"},
    {"?", M::contains_exact, 0, 120, "URL contained '?' ", " / 120"},
    {"&", M::contains_exact, 0, 120, "URL contained '&' ", " / 120"},
    {"/?", M::contains_exact, 50, 50, "URL contained '/?' ", " / 100"},
    {".%67", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {".%74", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {".%6a", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {".%4a", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {"%2e%67", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {"%2e%74", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {"%2e%6a", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {"%2e%4a", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {"j%70", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {"j%50", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {"g%69", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {"g%49", M::contains_any_case, 500, 0, kHiddenImage, " / 500"},
    {",hvx", M::ends_with_hvx, 1200, 950, "',HVX' / encoded '.COM' found at end of URL", " / 1200 + 950"},
    {"%", M::contains_exact, 55, 55, "URL contained '%' ", " / 110"},
    {".%", M::contains_exact, 55, 55, "URL contained '.%' ", " / 110"},
    {"list", M::contains_any_case, 125, 0, "list in url", " / 125"},
    {"bye", M::contains_any_case, 125, 0, "bye in url", " / 125"},
    {"buy", M::contains_any_case, 175, 0, "buy in url", " / 175"},
    {"off", M::contains_any_case, 125, 0, "off in url", " / 125"},
    {"&btnI=", M::contains_any_case, 925, 250, "&btnI= (google I feel lucky) in url", " / 925 + 250"},
    {"end", M::contains_any_case, 125, 0, "end in url", " / 125"},
    {"remov", M::contains_any_case, 325, 0, "remov in url", " / 325"},
    {"unsub", M::contains_any_case, 400, 0, "unsub in url", " / 400"},
    {"exit", M::contains_any_case, 300, 0, "exit in url", " / 300"},
    {"promo", M::contains_any_case, 0, 400, "promo in url", " / 400"},
    {"click", M::contains_any_case, 150, 0, "click in url", " / 150"},
    {"pharm", M::contains_any_case, 290, 0, "pharm in URL: ", " / 290"},
    {"save", M::contains_any_case, 180, 0, "save in url", " / 180"},
    {"saving", M::contains_any_case, 180, 0, "saving in url", " / 180"},
    {"value", M::contains_any_case, 125, 0, "value in url", " / 125"},
    {"offer", M::contains_any_case, 175, 0, "offer in url", " / 175"},
    {"deal", M::contains_any_case, 125, 0, "deal in url", " / 125"},
    {".ws/", M::contains_any_case, 195, 0, ".ws/ in url", " / 195"},
    {"debt", M::contains_any_case, 200, 0, "debt in url", " / 200"},
    {"out", M::contains_any_case, 180, 0, "out in url", " / 180"},
    {"affiliate", M::contains_any_case, 400, 200, "affiliate in url", " / 400 + 200"},
    {".cgi", M::contains_any_case, 80, 70, "URL contained '.cgi' ", " / 150"},
    {"id=", M::contains_any_case, 40, 140, "URL contained 'id=' ", " / 180"},
    {"aff_id", M::contains_any_case, 500, 200, "URL contained 'aff_id' ", " / 700"},
    {"affid", M::contains_any_case, 500, 200, "URL contained 'affid' ", " / 700"},
    {"refid=", M::contains_any_case, 300, 400, "URL contained 'refid=' ", " / 700"},
    {".php", M::contains_any_case, 50, 70, "URL contained '.php' ", " / 120"},
    {"rm.php", M::contains_any_case, 700, 700, "URL contained 'rm.php' ", " / 1400"},
    {"/rm", M::contains_any_case, 250, 450, "URL contained '/rm' ", " / 700"},
    {".asp", M::contains_any_case, 50, 70, "URL contained '.asp' ", " / 120"},
    {".pl", M::contains_any_case, 50, 70, "URL contained '.pl' ", " / 120"},
    {"", M::holds_all_three, 850, 800, "?e=, &m= and &l=0 = in URL ", " / 850 / 800"},
};
// Keeps the table at the 81 rows the header states; adding or removing a row fails to compile
// until this count changes too.
static_assert(std::size(kUrlRules) == 81);

// One statement of the check whose failure (an overflow of the score) is passed over.
template <class F>
void skipping_errors(F&& statement) {
    // Only std::exception and its subclasses are caught; any other thrown type still propagates.
    // Effects made before the throw are kept.
    try {
        statement();
    } catch (const std::exception&) {
    }
}

// The next occurrence of the searched text at or after `from`. Most patterns here begin with a
// blank, which a plain search would stop at everywhere in a body; this one skips ahead by the
// pattern's last byte.
class Pattern {
  public:
    // The searcher is built once and holds only a view of the pattern text, so that text must
    // outlive this Pattern.
    explicit Pattern(std::string_view text) : text_(text), searcher_(text.begin(), text.end()) {}
    size_t find(std::string_view in, size_t from) const {
        // A start past the end gives npos instead of forming an iterator out of range. A start
        // equal to the size searches an empty range and also ends in npos.
        if (from > in.size()) return std::string_view::npos;
        const auto it = std::search(in.begin() + static_cast<std::ptrdiff_t>(from), in.end(), searcher_);
        return it == in.end() ? std::string_view::npos : static_cast<size_t>(it - in.begin());
    }
    size_t size() const { return text_.size(); }

  private:
    std::string_view text_;
    std::boyer_moore_horspool_searcher<std::string_view::const_iterator> searcher_;
};

// Every occurrence of `from` replaced by `to`, left to right; replaced text is not scanned again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    const Pattern pattern(from);
    size_t pos = pattern.find(text, 0);
    // With no occurrence the text is left as it is and nothing is allocated.
    if (pos == std::string::npos) return;
    std::string out;
    // Reserves about an eighth more room only when each replacement makes the text longer.
    out.reserve(text.size() + (to.size() > from.size() ? text.size() / 8 : 0));
    size_t start = 0;
    for (; pos != std::string::npos; pos = pattern.find(text, start)) {
        out.append(text, start, pos - start);
        out.append(to);
        // The next search starts after the match, so overlaps are not counted: "aaa" with "aa"
        // replaced gives one replacement.
        start = pos + pattern.size();
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

// Case-sensitive; the size test comes first so substr never gets a start past the end.
bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool rule_matches(const Main& m, const UrlRule& rule, std::string_view url) {
    switch (rule.match) {
        case M::contains_any_case:
            return contains_ci(url, rule.text);
        case M::contains_exact:
            return url.find(rule.text) != std::string_view::npos;
        case M::ends_with:
            return ends_with(url, rule.text);
        case M::contains_own_address: {
            // An empty address is in every text; it names no one.
            const std::string& own = m.account.users_email;
            return !own.empty() && contains_ci(url, own);
        }
        case M::ends_with_hvx:
            // The size test excludes an address that is exactly ",hvx". find_ci returning 0 on the
            // last four characters means they equal ",hvx" in any case; for example, "x.,HVX"
            // matches.
            return url.size() > 4 && find_ci(url.substr(url.size() - 4), rule.text) == 0;
        case M::holds_all_three:
            // Three separate searches, so the parts may appear in any order and anywhere in the
            // address.
            return contains_ci(url, "?e=") && contains_ci(url, "&m=") && contains_ci(url, "&l=0");
    }
    // Reached only when the match value is outside the listed enumerators.
    return false;
}

// A rule's log line: its label, the address, a blank and its points text.
void log_rule(Main& m, std::string_view label, std::string_view url, std::string_view points_text) {
    write_log_lazily(m, [&] {
        std::string line(label);
        line += log_excerpt(url);
        line += ' ';
        line += points_text;
        return line;
    });
}

// The spam share goes straight into the score; a zero share is not added, and one that throws is
// dropped. The URL share is always added to the caller's total.
void add_both(Main& m, int32_t spam_points, int32_t url_add, int32_t& url_points) {
    if (spam_points != 0) skipping_errors([&] { add_points(m, spam_points); });
    url_points += url_add;
}

// Seconds with the precision of a single-precision number.
std::string single_seconds(double seconds) {
    char buf[32];
    // Rounding through float keeps about seven significant digits. %.7G prints at most seven,
    // switching to exponent form for very large or small values; 0.1234567891 prints as 0.1234568.
    std::snprintf(buf, sizeof buf, "%.7G", static_cast<double>(static_cast<float>(seconds)));
    return buf;
}

// The host looked up and the address found scored, then the whois step.
void look_up_host(Main& m, const std::string& host, const std::string& url_text, const StopWaiting& stop) {
    Clock& clock = m.services.clock;
    log_elapsed_time(m);
    write_log_lazily(m, [&] { return "looking up: " + log_excerpt(host); });
    const double start = clock.timer();
    m.services.events.deliver_pending();
    // Only a host name is ever asked of a DNS server; any other text has no address. A look-up
    // the DNS did not answer (time-out, refusal, server failure, no server at all) tells nothing
    // about the host, so it costs nothing; only a name the DNS says does not exist or has no
    // address is charged.
    CheckLookup looked;
    Ipv4Lookup& found = looked.found;
    // A text that is not a host name gets kNoAddress without any query. It therefore reaches the
    // 250-point branch below unless it equals the sender's domain.
    if (!is_valid_host_name(host)) {
        write_log(m, "not a host name - not looked up");
        found.status = LookupStatus::kNoAddress;
    } else {
        looked = lookup_in_check(m, host, stop);
    }
    const std::string& ip = found.address;
    m.services.events.deliver_pending();
    write_log_lazily(
        m, [&] { return "Time to do DNS lookup: " + single_seconds(clock.timer() - start) + " seconds"; });
    write_log_lazily(m, [&] { return "found IP: " + ip; });
    write_log_lazily(m, [&] { return "converting to number" + ip; });
    // A zero number takes the no-address branches below.
    const double number = ip_to_number(ip);
    if (number != 0) {
        // Each table is a step of its own and gets its own copy of the number.
        country_checks(m, number);
        // The country tables run unguarded here, while a throw from check_zbl is swallowed on its
        // own.
        skipping_errors([&] { check_zbl(m, ip); });
    } else if (looked.not_asked) {
        write_log_lazily(m, [&] {
            return "DNS not asked for the IP of domain " + log_excerpt(host) +
                   " - it gave no answer earlier in this check - no points";
        });
    } else if (found.stopped) {
        write_log_lazily(m, [&] {
            return "check cancelled - stopped asking DNS for the IP of domain " + log_excerpt(host) +
                   " - no points";
        });
    } else if (found.status == LookupStatus::kFailed) {
        write_log_lazily(
            m, [&] { return "couldn't ask DNS for the IP of domain " + log_excerpt(host) + " - no points"; });
    } else if (m.message.senderdomain != url_text) {
        write_log(m, "couldn't find IP for domain and hosts(1) <> senderdomain - 250 points");
        skipping_errors([&] { add_points(m, kUnresolvedHostPoints); });
    }
    // The whois step runs whatever the DNS outcome, including for a text that was not a host name.
    skipping_errors([&] { whois_step(m, host, stop); });
}

void score_caps(Main& m, const std::string& url_text, int32_t& url_points) {
    write_log(m, "URL over 11 chars - doing caps evaluation");
    bool digits = false, upper = false, lower = false;
    // Reads indexes 0 to 10 unchecked; the only caller calls it only for texts longer than 11.
    for (size_t i = 0; i < 11; ++i) {
        const char c = url_text[i];
        digits |= c >= '0' && c <= '9';
        upper |= c >= 'A' && c <= 'Z';
        lower |= c >= 'a' && c <= 'z';
    }
    int32_t spam_points = 0, url_add = 0;
    std::string_view line;
    if (digits && upper && lower) {
        spam_points = 350, url_add = 300;
        line = "first 11 of URL has numbers, lower case and upper case - 650";
    } else if (digits && upper != lower) {
        spam_points = 250, url_add = 200;
        line = "first 11 of URL has numbers + upper or lower - 450";
    } else if (!digits && upper && lower) {
        spam_points = 200, url_add = 150;
        line = "first 11 of URL has lower case and upper case - 350";
    } else {
        // Digits alone, a single letter case without digits, or no letters or digits score nothing
        // and leave whack_url unset.
        return;
    }
    m.message.whack_url = 1;
    add_both(m, spam_points, url_add, url_points);
    write_log(m, line);
}

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const UrlRule> url_rules() { return kUrlRules; }

void normalise_url_text(std::string& text) {
    // Line ends become blanks first, so a CRLF gives two blanks, which the next step folds into
    // one.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    // Two passes shorten a run of n blanks to n/4 blanks rounded up; a run of 9 becomes 3.
    text = collapse_blank_pairs(text, 2);
    replace_all(text, kStandardsSite, "");
    replace_all(text, "www.", " http://www.");
    replace_all(text, " and add .com", ".com");
    replace_all(text, " dot com", ".com");
    // Turns a query straight after ".com" into a path, so url_host cuts the host at that "/";
    // "x.com?a=1" gives the host "x.com".
    replace_all(text, ".com?", ".com/");
}

bool first_url_address(std::string_view text, std::string& address) {
    constexpr std::string_view kScheme = "http://";
    const size_t p = text.find(kScheme);
    if (p == std::string_view::npos) return false;
    const size_t s = p + kScheme.size();
    // The first seven characters after the scheme always belong to the address.
    size_t e = s + 7 <= text.size() ? text.find_first_of(" \">", s + 7) : std::string_view::npos;
    if (e == std::string_view::npos) e = text.size();
    address.assign(text.substr(s, e - s));
    if (!address.empty() && address.back() == '<') address.pop_back();
    return true;
}

std::string url_host(std::string_view url_text) {
    // With no "/" the whole text is the host.
    std::string host(url_text.substr(0, url_text.find('/')));
    if (!host.empty() && host.back() == '<') host.pop_back();
    return host;
}

void score_url_text(Main& m, const std::string& url_text, int32_t& url_points) {
    // Every scored text earns these 70 first, even one naming the standards host, which returns
    // straight after. For the sender's domain they are offset by the -70 check_urls adds.
    url_points += 70;
    log_rule(m, "Found URL:", url_text, " / 70");
    if (contains_ci(url_text, kStandardsHost) || contains_ci(url_text, "smarttags")) return;

    const size_t slash = url_text.find('/');
    const std::string_view before_slash = std::string_view(url_text).substr(0, slash);
    int64_t periods = static_cast<int64_t>(std::count(before_slash.begin(), before_slash.end(), '.'));
    // ".co." is searched in the whole text, while periods are counted only before the first "/".
    // For "a.b.co.uk/" that gives 3 - 1 = 2 periods and no points.
    if (url_text.find(".co.") != std::string::npos) --periods;
    if (periods > 2) {
        add_both(m, 90, 90, url_points);
        log_rule(m, "3 or more periods in URL: ", url_text, " / 180");
    }
    // The period thresholds add up: four periods earn both rules, 360 points in all.
    if (periods > 3) {
        add_both(m, 90, 90, url_points);
        log_rule(m, "4 or more periods in URL: ", url_text, " / 180");
    }

    if (url_text.size() > 11) score_caps(m, url_text, url_points);

    if (url_text.size() > 55) {
        add_both(m, 90, 160, url_points);
        log_rule(m, "URL over 55 chars: ", url_text, " / 160 + 90");
    }
    // The length rules add up too: a text over 85 characters earns both.
    if (url_text.size() > 85) {
        add_both(m, 90, 160, url_points);
        log_rule(m, "URL over 85 chars: ", url_text, " / 160 + 90");
    }

    for (const UrlRule& rule : kUrlRules) {
        if (!rule_matches(m, rule, url_text)) continue;
        add_both(m, rule.spam_points, rule.url_points, url_points);
        // This row names the four characters it found instead of the whole address.
        const std::string_view shown = rule.match == M::ends_with_hvx
                                           ? std::string_view(url_text).substr(url_text.size() - 4)
                                           : url_text;
        log_rule(m, rule.label, shown, rule.points_text);
    }
}

void check_urls(Main& m, const StopWaiting& stop) {
    auto& msg = m.message;
    write_log(m, "Doing URL check...");
    skipping_errors([&] {
        const std::string& subject = msg.message_subject;
        // Appended after the body, so an address in the body is still found first, and an address
        // only in the subject can be found at all.
        if (contains_ci(subject, "www") || contains_ci(subject, "http:")) {
            msg.raw_text += ' ';
            msg.raw_text += subject;
        }
    });
    skipping_errors([&] { normalise_url_text(msg.raw_text); });

    // Only the first address is ever examined, so it is the only one taken from the text.
    std::string first;
    bool found = false;
    skipping_errors([&] { found = first_url_address(msg.raw_text, first); });
    // With no address, the score gets -70 and the sender's domain is scored in its place.
    if (!found) {
        write_log_lazily(m, [&] {
            return "No URLs found in message - checking out sender's domain: " +
                   log_excerpt(msg.senderdomain);
        });
        write_log(m, "Will show up as a URL - reducing spam_index by 70 points");
        skipping_errors([&] { add_points(m, kNoAddressPoints); });
        first = msg.senderdomain;
    }

    int32_t url_points = 0;
    // Without look-ups, or with us_or_aus other than 1, url_points stays 0 and no address text is
    // scored.
    if (m.settings.lookup_urls && m.us_or_aus == 1) {
        write_log(m, "doing URL lookup");
        std::string url_text = first;
        // An empty text or "ignore" skips the look-up, but the text is still scored below.
        if (!first.empty() && first != "ignore") {
            write_log_lazily(m, [&] { return "trimming url to host: " + log_excerpt(first); });
            if (const size_t scheme = url_text.find("http://"); scheme != std::string::npos)
                url_text.erase(0, scheme + 7);
            skipping_errors([&] { look_up_host(m, url_host(url_text), url_text, stop); });
        }
        skipping_errors([&] { score_url_text(m, url_text, url_points); });
    }

    // Capped from above only; a total of 700 counts as 525.
    if (url_points > kUrlPointsCap) {
        url_points = kUrlPointsCap;
        write_log(m, "Some URL Points Discounted");
    }
    skipping_errors([&] { add_points(m, url_points); });
}

}  // namespace qf
