#include "scoring/mitigating_phrases.h"

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/program_state.h"
#include "scoring/known_lists.h"
#include "scoring/phrase_table.h"
#include "scoring/phrase_tests.h"

namespace qf {

namespace {

struct Row {
    bool header;  // searched in the header; otherwise a body test of the search text
    std::string_view phrase;
    int32_t points;
};

// Stands for the installation's report title, which no fixed text can hold.
constexpr std::string_view kReportTitleRow = "";

constexpr Row kRows[] = {
    {false, "top right corner of any PayPal page", -2000},
    {true, "listserv", -3000},
    {true, "maelstrom", -6000},
    {true, "List-Subscribe:", -4000},
    {true, "l-soft", -500},
    {true, "lsoft", -500},
    {true, "l soft", -500},
    {false, "list-announce", -800},
    {false, "cgi.ebay.com/ws/eBayISAPI.dll", -900},  // the auction site's item page
    {false, "you won ebay item:", -4000},
    {false, "shareit.com", -1200},  // payment processor for software sales
    {false, "IncrediMail", -5800},
    {false, "alexa.com/", -1800},       // browser-toolbar vendor
    {false, "plaxo.com", -1800},        // online address book
    {false, "mailscanner.info", -900},  // mail-scanner project
    {false, "office:office", -500},
    {false, "content=\"Microsoft Word", -430},
    {false, "MSHTML 6.00.", -250},
    {false, "do you yahoo", -900},
    {false, "readnotify.com", -700},  // mail-tracking service
    {false, kReportTitleRow, kReportTitlePoints},
    {false, "order #", -700},
    {false, "order summary", -700},
    {false, "order number", -700},
    {false, "order status", -600},
    {false, "your order", -400},
    {false, "shipped from", -400},
    {false, "shipped to", -400},
    {false, "has shipped", -400},
    {false, "has been shipped ", -400},
    {false, "will be shipped ", -400},
    {false, "shipping address", -300},
    {false, "item number", -700},
    {false, "item #", -700},
    {false, "seller user id", -700},
    {false, "transaction id", -700},
    {false, "this ebay notice", -8000},
    {false, "microsoft security bulletin", -2500},
    {false, "paypalobjects", -1500},  // the payment service's image host
    {false, "Thank you for using PayPal!", -1500},
    {false, "Paypal - Receipt for Your Payment to", -1500},
    {false, "This credit card transaction will appear", -1500},
    {false, "www.digitalriver.com", -2800},  // e-commerce provider for software sales
    {false, "Thanks for shopping at Amazon", -2800},
    {false, "Greetings from Amazon", -2000},
    {false, "Order with Amazon", -2000},
    {false, "You can review your orders", -2000},
    {false, "amazon Order", -2000},
    {false, "Amazon.com Order", -2000},  // the online shop's domain and " Order"
};
static_assert(std::size(kRows) == 49);

}  // namespace

std::vector<std::vector<PhraseRow>> mitigating_body_parts(std::string_view report_title) {
    std::vector<std::vector<PhraseRow>> parts;
    bool in_body = false;
    for (const Row& row : kRows) {
        if (row.header) {
            in_body = false;
            continue;
        }
        if (!in_body) parts.emplace_back();
        in_body = true;
        const std::string_view phrase = row.phrase == kReportTitleRow ? report_title : row.phrase;
        if (!phrase.empty()) parts.back().push_back({std::string(phrase), row.points});
    }
    return parts;
}

namespace {

// The table of the body rows for one report title, for a run outside a check's shared table;
// made again only when the title changes.
struct OwnTable {
    std::string title;
    PhraseTable table;
};

std::shared_ptr<const OwnTable> own_table(const std::string& title) {
    static std::shared_ptr<const OwnTable> cached;
    if (!cached || cached->title != title)
        cached = std::make_shared<const OwnTable>(OwnTable{title, PhraseTable(mitigating_body_parts(title))});
    return cached;
}

}  // namespace

void check_mitigating_phrases(Main& m) {
    // The check's shared table scans the search text once for these rows and the user's phrase
    // lists together; it is used when it was made for the title in force.
    const std::shared_ptr<KnownLists> lists = m.schedule.known_lists;
    size_t part = 0;
    const PhraseTable* table = lists ? lists->mitigating_table(m.info.report_title, &part) : nullptr;
    std::shared_ptr<const OwnTable> own;
    if (table == nullptr) {
        own = own_table(m.info.report_title);
        table = &own->table;
        part = 0;
    }
    bool in_body = false;
    for (const Row& row : kRows) {
        if (row.header) {
            in_body = false;
            test_header_phrase(m, row.phrase, row.points);
        } else if (!in_body) {
            in_body = true;
            table->run(m, part++);
        }
    }
}

}  // namespace qf
