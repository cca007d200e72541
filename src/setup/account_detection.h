// Working out a new account's settings from the user's e-mail address: the mail server of the
// address's domain for the SMTP box, then the table of providers for the POP3 server and the form
// of the log-on name, and when no provider matches, a dummy log-on at the host names mail
// providers usually give their POP3 servers. The outcome goes into the account dialog's boxes and
// `account_detected` / `guessed_account`; nothing is stored here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct Main;
class AccountDialogView;
class DetectingCaption;

inline constexpr const char* kDetectDescription = "My Account";
inline constexpr const char* kAskAddressPrompt =
    "Please enter your E-mail Address so that Quillfen can detect your account settings:";
inline constexpr const char* kAskAddressTitle = "Enter Your E-mail Address";
inline constexpr const char* kAddressRequired =
    "Quillfen requires your E-mail Address in order to detect your account settings.";
inline constexpr const char* kAddressInvalid = "Please enter a valid E-mail Address";
inline constexpr const char* kDetectedLine1 = "Quillfen has determined your most likely account settings. ";
inline constexpr const char* kDetectedLine2 =
    "Please confirm these settings and fill in your password on the next screen.";
inline constexpr const char* kHelpPageLine1 =
    "Quillfen will now display a web page from your ISP that can help you determine your correct account "
    "settings.";
inline constexpr const char* kHelpPageLine2 =
    "Use the information on this page to fill in your e-mail account settings on the next screen.";
inline constexpr const char* kNotDetectedLine1 = "Quillfen was not able to determine your account settings.";
inline constexpr const char* kNotDetectedLine2 =
    "Please fill in your e-mail account settings on the next screen.";
inline constexpr const char* kDetectingCaption = "Detecting Account...";
inline constexpr const char* kDetectingLine1 = "Quillfen is now attempting to detect your account settings.";
inline constexpr const char* kDetectingLine2 =
    "Quillfen may appear to be unresponsive for up to a minute while it completes this process.";
// The detecting window's status line while a DNS look-up keeps the detection waiting, and after
// one that got no answer; each followed by the name asked for.
inline constexpr const char* kDetectingDnsWait = "Waiting for the DNS server to answer about ";
inline constexpr const char* kDetectingDnsNoAnswer = "The DNS server gave no answer about ";

// How the set-up found the account (`account_detected`).
enum DetectedHow : int16_t {
    kNotDetected = 0,
    kDetectedImported = 1,
    kDetectedFromTable = 2,
    kDetectedByProbe = 3,
    kDetectedHelpPage = 4,
};

// One provider: a piece of an address (matched anywhere in it, without regard to case), the
// provider's POP3 server and the form of the log-on name: "email" (the whole address), "user"
// (the part before the "@"), "none" (the same, counted as guessed) or "other" (left alone).
struct IspRule {
    std::string_view match;
    std::string_view pop_server;
    std::string_view logon_form;
};

// A provider whose own page explains its settings; its domain is matched anywhere in the address.
struct HelpPage {
    std::string_view domain;
    std::string_view url;
};

std::span<const IspRule> isp_table();
std::span<const HelpPage> help_pages();

// ---- pure rules -------------------------------------------------------------------------------

// An address the detection takes: one "@", no blanks or control characters. Blanks at its ends
// are a typing slip and are dropped first.
bool is_acceptable_address(std::string_view address);
std::string user_part(std::string_view address);    // before the first "@"
std::string domain_part(std::string_view address);  // after the first "@"

// The boxes a table row writes.
struct DetectedBoxes {
    std::string pop_server;
    std::string pop_logon;
    bool pop_logon_set = false;
    bool guessed = false;
    bool matched = false;
};
// Applies one row to `boxes` when its match text occurs in the address. A row whose server is not
// a host name is passed over.
void apply_isp_rule(std::string_view address, const IspRule& rule, DetectedBoxes& boxes);
// Every row in table order: the last matching row's server and log-on name stand.
DetectedBoxes apply_isp_table(std::string_view address, std::span<const IspRule> table);

// The hosts to probe, in order: ten made from the domain, then the SMTP box when it holds more
// than five characters. Names that are not host names are left out.
std::vector<std::string> probe_candidates(std::string_view domain, std::string_view smtp_server);

// The help page for an address ("" for none); the later page wins when both domains occur.
std::string help_page_for(std::string_view address, std::span<const HelpPage> pages);

// ---- the detection ----------------------------------------------------------------------------

class DetectionView {
  public:
    virtual ~DetectionView() = default;
    // The address question; "" for Cancel.
    virtual std::string ask_address(const std::string& prompt, const std::string& title) = 0;
    // An OK box titled "Quillfen".
    virtual void show_message(const std::string& text) = 0;
    // An OK/Cancel question titled "Quillfen"; true for OK.
    virtual bool ask_ok_cancel(const std::string& text) = 0;
    // The "Detecting Account..." window, centred and not modal, while the probes run.
    virtual void show_detecting() = 0;
    virtual void hide_detecting() = 0;
    // The line under the window's texts that says why it waits ("" hides it; hiding the window
    // clears it).
    virtual void set_detecting_status(const std::string& text) = 0;
    virtual DetectingCaption& detecting_caption() = 0;
    // Opens a page in the browser.
    virtual void open_url(const std::string& url) = 0;
};

struct DetectionPlatform {
    // The mail server of the address's domain (MX), "" when none.
    std::function<std::string(const std::string& address)> mail_server;
    // The POP3 port the probes knock at.
    int32_t probe_port = 110;
    std::span<const IspRule> table = isp_table();
    std::span<const HelpPage> pages = help_pages();
};

// Asks for the address and fills the account dialog. Returns at once when the user cancels the
// address question. A DNS look-up that keeps it waiting (for the mail server, or for a host to
// probe) shows the detecting window, if it is not up yet, with a status line that says so.
void detect_account_from_address(Main& m, AccountDialogView& dialog, DetectionView& view,
                                 const DetectionPlatform& platform);

}  // namespace qf
