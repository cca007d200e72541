// Host-name look-ups through c-ares, with bounded time and a server that can be chosen (the
// tests point it at a DNS server on loopback; QUILLFEN_DNS_SERVER does the same from outside).
#pragma once

#include <string>
#include <vector>

namespace qf {

// The outcome of a look-up: records found, a name that has none (the server answered that the name
// does not exist, or that it has no record of the kind asked), or no answer at all (time-out,
// refusal, server failure, no server reachable, a name that may not be asked). Only the first two
// say anything about the name.
enum class LookupStatus { kFound, kNoAddress, kFailed };

struct Ipv4Lookup {
    LookupStatus status = LookupStatus::kFailed;
    std::string address;  // dotted text when found
};

struct MxRecord {
    int preference = 0;
    std::string host;
};

struct MxLookup {
    LookupStatus status = LookupStatus::kFailed;  // kNoAddress: the domain has no mail exchanger
    std::vector<MxRecord> records;                // in the order of the answer
};

class Resolver {
public:
    // `server` is "host:port" or "host" (port 53); empty means the system's own resolvers, unless
    // QUILLFEN_DNS_SERVER is set. `timeout_ms` bounds one try; `tries` the number of tries.
    explicit Resolver(std::string server = {}, int timeout_ms = 2000, int tries = 2);

    // First IPv4 address of `host` as dotted text; "" when it does not resolve, the server
    // refuses or fails, or the name is not a host name.
    std::string first_ipv4(const std::string& host) const;

    // The same look-up, telling a name without an address from a server that gave no answer.
    Ipv4Lookup lookup_ipv4(const std::string& host) const;

    // Mail exchangers of `domain`, in the order of the answer, telling a domain without mail
    // exchangers from a server that gave no answer.
    MxLookup lookup_mx(const std::string& domain) const;

    const std::string& server() const { return server_; }

    // Domains tried after a name, in turn, while the server says the name does not exist (or has
    // no address). The system's resolvers come with the system's search list; a chosen server
    // has none unless it is given here.
    void set_search_domains(std::vector<std::string> domains) { search_domains_ = std::move(domains); }

private:
    std::string server_;
    std::vector<std::string> search_domains_;
    int timeout_ms_;
    int tries_;
};

// True for a name that may be asked of a DNS server: 1..253 characters of letters, digits,
// "-", "_" and "." with labels of 1..63 characters (a trailing dot is allowed).
bool is_valid_host_name(const std::string& host);

// Four address bytes, first byte first, as dotted text.
std::string ip_bytes_to_dotted(const unsigned char bytes[4]);

// The program's host look-up: the first IPv4 address as dotted text, or "" (whatever the reason;
// the rules that score a missing address use Resolver::lookup_ipv4).
std::string resolve_host_ip(const Resolver& resolver, const std::string& host);

}  // namespace qf
