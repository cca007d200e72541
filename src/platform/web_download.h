// Small downloads from the maker's web site: one GET through libcurl, TLS verified, the reply cut
// at a cap, bounded in time. The host's address is looked up first (with the program's resolver)
// and handed to the connection, so a name that does not resolve sends nothing anywhere.
#pragma once

#include <cstddef>
#include <string>

namespace qf {

class Resolver;

struct WebDownloadOptions {
    size_t cap = 4096;  // bytes kept of the reply; the transfer stops there
    long connect_timeout_ms = 10000;
    long total_timeout_s = 30;
    std::string ca_file;  // a CA bundle to trust instead of the system's (tests)
};

struct WebDownload {
    enum class Outcome { offline, failed, ok };
    Outcome outcome = Outcome::failed;
    std::string body;   // the reply's bytes (up to the cap) when ok
    bool cut = false;   // the reply was longer than the cap
    std::string error;  // why, when not ok
};

// The host of an http(s) base address ("" when it has none).
std::string web_host(const std::string& base);

// GETs `path` from the site at `base`. Offline (nothing sent) when the base is the reserved
// ".invalid" default or its host does not resolve.
WebDownload web_download(const std::string& base, const std::string& path, const Resolver& resolver,
                         const WebDownloadOptions& options = {});

}  // namespace qf
