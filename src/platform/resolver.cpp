#include "platform/resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qf {

namespace {

void ensure_library() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// One c-ares channel for one look-up; destroyed with it.
class Channel {
public:
    Channel(const std::string& server, int timeout_ms, int tries) {
        ensure_library();
        ares_options opts{};
        opts.timeout = timeout_ms;
        opts.tries = tries;
        int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
        if (!server.empty()) {
            // Our own server only: no search domains, no hosts file.
            opts.flags = ARES_FLAG_NOSEARCH;
            opts.lookups = const_cast<char*>("b");
            mask |= ARES_OPT_FLAGS | ARES_OPT_LOOKUPS;
        }
        ok_ = ares_init_options(&channel_, &opts, mask) == ARES_SUCCESS;
        if (ok_ && !server.empty()) ok_ = ares_set_servers_ports_csv(channel_, server.c_str()) == ARES_SUCCESS;
    }
    ~Channel() {
        if (ok_) ares_destroy(channel_);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool ok() const { return ok_; }
    ares_channel get() const { return channel_; }

    // Runs the channel until every query has answered or timed out.
    void wait() {
        for (;;) {
            fd_set readers, writers;
            FD_ZERO(&readers);
            FD_ZERO(&writers);
            const int nfds = ares_fds(channel_, &readers, &writers);
            if (nfds == 0) break;
            timeval tv{};
            timeval* tvp = ares_timeout(channel_, nullptr, &tv);
            select(nfds, &readers, &writers, nullptr, tvp);
            ares_process(channel_, &readers, &writers);
        }
    }

private:
    ares_channel channel_ = nullptr;
    bool ok_ = false;
};

std::string effective_server(std::string server) {
    if (server.empty()) {
        if (const char* env = std::getenv("QUILLFEN_DNS_SERVER")) server = env;
    }
    return server;
}

}  // namespace

Resolver::Resolver(std::string server, int timeout_ms, int tries)
    : server_(effective_server(std::move(server))), timeout_ms_(timeout_ms), tries_(tries) {}

bool is_valid_host_name(const std::string& host) {
    if (host.empty() || host.size() > 254) return false;
    std::string name = host;
    if (name.back() == '.') name.pop_back();
    if (name.empty() || name.size() > 253) return false;
    size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
        if (++label > 63) return false;
    }
    return label > 0;
}

std::string ip_bytes_to_dotted(const unsigned char bytes[4]) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

std::string Resolver::first_ipv4(const std::string& host) const { return lookup_ipv4(host).address; }

namespace {

// What one answer says about a name. The server saying the name does not exist (NXDOMAIN) or has
// no record of the kind asked (an empty answer) is an answer; every other failure is none.
LookupStatus status_of(int ares_status) {
    if (ares_status == ARES_SUCCESS) return LookupStatus::kFound;
    if (ares_status == ARES_ENOTFOUND || ares_status == ARES_ENODATA) return LookupStatus::kNoAddress;
    return LookupStatus::kFailed;
}

// The names asked for `host`, in turn, as a search through `domains` goes: a name ending in a dot
// is asked as it stands only; a name with at least `ndots` dots is asked as it stands first, any
// other after the search domains.
std::vector<std::string> search_names(const std::string& host, const std::vector<std::string>& domains,
                                      int ndots) {
    if (host.back() == '.') return {host.substr(0, host.size() - 1)};
    std::vector<std::string> names;
    for (const std::string& d : domains) {
        if (d.empty()) continue;
        const std::string name = host + "." + d;
        if (is_valid_host_name(name)) names.push_back(name);
    }
    const auto dots = std::count(host.begin(), host.end(), '.');
    if (dots >= ndots)
        names.insert(names.begin(), host);
    else
        names.push_back(host);
    return names;
}

// The search list and the dots setting the channel was given by the system's configuration.
void system_search(ares_channel channel, std::vector<std::string>& domains, int& ndots) {
    ares_options opts{};
    int mask = 0;
    if (ares_save_options(channel, &opts, &mask) != ARES_SUCCESS) return;
    if ((mask & ARES_OPT_DOMAINS) != 0)
        for (int i = 0; i < opts.ndomains; ++i)
            if (opts.domains[i] != nullptr) domains.emplace_back(opts.domains[i]);
    if ((mask & ARES_OPT_NDOTS) != 0) ndots = opts.ndots;
    ares_destroy_options(&opts);
}

// One A question for exactly `name`.
Ipv4Lookup ask_a(Channel& channel, const std::string& name) {
    Ipv4Lookup result;
    // The A records are read straight from the answer: the address listed first is the one meant
    // (c-ares' host look-up would reorder them by reachability and scope).
    ares_query(
        channel.get(), name.c_str(), 1 /* C_IN */, 1 /* T_A */,
        [](void* arg, int status, int, unsigned char* abuf, int alen) {
            auto* out = static_cast<Ipv4Lookup*>(arg);
            out->status = status_of(status);
            if (out->status != LookupStatus::kFound) return;
            if (abuf == nullptr) {
                out->status = LookupStatus::kFailed;
                return;
            }
            ares_addrttl addrs[16];
            int count = 16;
            const int parsed = ares_parse_a_reply(abuf, alen, nullptr, addrs, &count);
            if (parsed == ARES_ENODATA || (parsed == ARES_SUCCESS && count < 1)) {
                out->status = LookupStatus::kNoAddress;  // an answer without an A record
                return;
            }
            if (parsed != ARES_SUCCESS) {
                out->status = LookupStatus::kFailed;  // an answer that cannot be read says nothing
                return;
            }
            out->address = ip_bytes_to_dotted(reinterpret_cast<const unsigned char*>(&addrs[0].ipaddr));
        },
        &result);
    channel.wait();
    return result;
}

}  // namespace

Ipv4Lookup Resolver::lookup_ipv4(const std::string& host) const {
    Ipv4Lookup result;
    if (!is_valid_host_name(host)) return result;
    // An address literal is its own answer, as with the system's look-up.
    in_addr literal{};
    if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
        result.status = LookupStatus::kFound;
        result.address = ip_bytes_to_dotted(reinterpret_cast<const unsigned char*>(&literal));
        return result;
    }
    Channel channel(server_, timeout_ms_, tries_);
    if (!channel.ok()) return result;
    std::vector<std::string> domains = search_domains_;
    int ndots = 1;
    if (server_.empty()) {
        // The system's resolvers come with its hosts file, which is read first.
        hostent* he = nullptr;
        if (ares_gethostbyname_file(channel.get(), host.c_str(), AF_INET, &he) == ARES_SUCCESS && he != nullptr) {
            if (he->h_addrtype == AF_INET && he->h_addr_list != nullptr && he->h_addr_list[0] != nullptr) {
                result.status = LookupStatus::kFound;
                result.address = ip_bytes_to_dotted(reinterpret_cast<const unsigned char*>(he->h_addr_list[0]));
            }
            ares_free_hostent(he);
            if (result.status == LookupStatus::kFound) return result;
        }
        system_search(channel.get(), domains, ndots);
    }
    // The search goes on only while the server says a name does not exist: a name asked in vain
    // must not end the search with the next name's "no such name", as if the server had said it
    // of the name first asked.
    for (const std::string& name : search_names(host, domains, ndots)) {
        result = ask_a(channel, name);
        if (result.status != LookupStatus::kNoAddress) break;
    }
    return result;
}

MxLookup Resolver::lookup_mx(const std::string& domain) const {
    MxLookup result;
    if (!is_valid_host_name(domain)) return result;
    Channel channel(server_, timeout_ms_, tries_);
    if (!channel.ok()) return result;
    ares_query(
        channel.get(), domain.c_str(), 1 /* C_IN */, 15 /* T_MX */,
        [](void* arg, int status, int, unsigned char* abuf, int alen) {
            auto* out = static_cast<MxLookup*>(arg);
            out->status = status_of(status);
            if (out->status != LookupStatus::kFound) return;
            ares_mx_reply* mx = nullptr;
            const int parsed = abuf != nullptr ? ares_parse_mx_reply(abuf, alen, &mx) : ARES_EBADRESP;
            if (parsed != ARES_SUCCESS) {
                out->status = parsed == ARES_ENODATA ? LookupStatus::kNoAddress : LookupStatus::kFailed;
                return;
            }
            for (ares_mx_reply* r = mx; r != nullptr; r = r->next) out->records.push_back({r->priority, r->host});
            ares_free_data(mx);
            if (out->records.empty()) out->status = LookupStatus::kNoAddress;
        },
        &result);
    channel.wait();
    return result;
}

std::string resolve_host_ip(const Resolver& resolver, const std::string& host) { return resolver.first_ipv4(host); }

}  // namespace qf
