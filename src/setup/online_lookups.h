// The options dialog's two look-ups on the maker's web site: the newest version's text (Check for
// Updates) and the recommended DNS blacklist zone (Set Blacklist Server, and the offer made when
// the blacklist box is ticked). Both run while the user waits; a site that cannot be reached gives
// an empty reply, which the length rules below turn into their messages.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qf {

class OptionsDialog;

inline constexpr const char* kVersionPath = "/qfver.txt";
inline constexpr const char* kBlacklistPath = "/blacklist.txt";

inline constexpr const char* kUpdatesUnreachable1 = "Unable to contact server.";
inline constexpr const char* kUpdatesUnreachable2 =
    "Please connect to the internet before checking for a new version of Quillfen.";
// Said by Check for Updates in a build made without a web site: there is nothing to ask.
inline constexpr const char* kUpdatesNoService =
    "This copy of Quillfen has no update service: it was built without a web site to ask for new "
    "versions, so it cannot tell whether a newer one exists.  New versions come from wherever this "
    "copy came from.";
inline constexpr const char* kUpdatesCurrent =
    "You are currently running the most recent version of Quillfen.";
inline constexpr const char* kUpdatesNew1 = "New version detected: Quillfen ";
inline constexpr const char* kUpdatesNew2 =
    "The Quillfen homepage will now open.  Click on any of the download links to get the latest version.";
inline constexpr const char* kBlacklistError = "Error connecting to ";
inline constexpr const char* kBlacklistOffer =
    "Would you like to retrieve the current recommended DNS Blacklist Server from ";
inline constexpr const char* kBlacklistAggressiveNote =
    "Selecting 'Aggressive' filtering mode by default enables DNS Blacklist support (an online list of mail "
    "servers that are known spam senders).";
inline constexpr const char* kBlacklistPrompt =
    "Quillfen will use information from the DNS Blacklist Server listed below if you have enabled DNS "
    "Blacklist support.  ";
inline constexpr const char* kBlacklistTitle = "DNS Blacklist";
inline constexpr const char* kBlacklistNotDnsName =
    "' is not a DNS name, so Quillfen cannot use it as the DNS Blacklist Server. Please enter the zone's "
    "name "
    "only, such as bl.example.org.";

// A version reply is taken with 3 to 7 characters after its blanks are trimmed; a zone reply with
// 10 to 29 characters as received.
bool plausible_version_reply(std::string_view trimmed);
bool plausible_zone_reply(std::string_view reply);
// A zone must be a DNS name: labels of letters, digits and "-" (1 to 63 each), at least two.
bool valid_zone_name(std::string_view zone);
// A zone as typed or stored, without the blanks, tabs and line breaks around it (a pasted zone
// often brings one along; no zone holds any).
std::string trimmed_zone(std::string_view zone);
// What the input box says of a typed zone that is no DNS name.
std::string not_a_zone_message(std::string_view typed);

struct OnlineLookups {
    // The web site's host, as the messages name it.
    std::string host;
    // Downloads a path of the site; "" when offline or when the download failed.
    std::function<std::string(const std::string& path)> download;
    // The running version.
    std::string version;
    // The build has no web site (its web base is the ".invalid" default): nothing is downloaded,
    // and neither the version check nor the zone fetch is offered as if it could be made (the
    // version check says there is no update service; the zone is typed by hand).
    bool no_site = false;

    void check_for_updates(OptionsDialog& dialog) const;
    void get_blacklist_server(OptionsDialog& dialog) const;
    void set_blacklist_server(OptionsDialog& dialog) const;
    void blacklist_ticked(OptionsDialog& dialog, bool aggressive) const;
};

}  // namespace qf
