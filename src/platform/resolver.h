// Host-name look-ups through c-ares, with bounded time and a server that can be chosen (the
// tests point it at a DNS server on loopback; QUILLFEN_DNS_SERVER does the same from outside).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qf {

class EventPump;

// The outcome of a look-up: records found, a name that has none (the server answered that the name
// does not exist, or that it has no record of the kind asked), or no answer at all (time-out,
// refusal, server failure, no server reachable, a name that may not be asked). Only the first two
// say anything about the name.
enum class LookupStatus { kFound, kNoAddress, kFailed };

// Why a look-up without an answer had none, where it was not the server's own word.
struct LookupWaitEnd {
    bool timed_out = false;  // no answer came in time: a server that drops queries, or none reachable
    bool stopped = false;    // the caller ended the wait (its stop question held) before an answer came
};

struct Ipv4Lookup : LookupWaitEnd {
    LookupStatus status = LookupStatus::kFailed;
    std::string address;  // dotted text when found
};

struct MxRecord {
    int preference = 0;
    std::string host;
};

struct MxLookup : LookupWaitEnd {
    LookupStatus status = LookupStatus::kFailed;  // kNoAddress: the domain has no mail exchanger
    std::vector<MxRecord> records;                // in the order of the answer
};

// Whether the DNS answers at all (Resolver::ask_if_answering).
struct DnsAnswering : LookupWaitEnd {
    bool answered = false;
};

// Asked while a look-up waits, after each delivery of pending events: true ends the wait at once,
// without an answer (the user closed the program or cancelled the check meanwhile).
using StopLookup = std::function<bool()>;

// A look-up that keeps its caller waiting: told once when it has waited kSlowLookupMs without an
// answer, and once more when it ends after that, answered or not.
struct SlowLookup {
    enum class Phase { waiting, answered, unanswered };
    std::string name;  // the name asked for
    Phase phase = Phase::waiting;
};
using SlowLookupNotice = std::function<void(const SlowLookup&)>;

// Every look-up ends within this time, however many servers the system lists and however many
// tries each gets: a DNS that drops queries costs one such wait, not one per server and try.
inline constexpr int kLookupTotalMs = 4000;
// While a look-up waits with an event pump, pending events are delivered at least this often.
inline constexpr int kLookupPumpMs = 10;
inline constexpr int kSlowLookupMs = 1000;
// The question whether the DNS answers at all waits this long at most (or a look-up's whole time,
// where that is shorter).
inline constexpr int kAnsweringTotalMs = 2000;
// A server that let a question go unanswered while another server replied within the same look-up
// (a stale entry in the system's list, say) is asked after the others for this long; then it has
// its place in the list again.
inline constexpr int kSilentServerLastMs = 10 * 60 * 1000;

class Resolver {
public:
    // `server` is "host:port" or "host" (port 53), or several of them separated by commas; empty
    // means the system's own resolvers, unless QUILLFEN_DNS_SERVER is set. `timeout_ms` bounds the
    // first try at a server (later rounds wait longer), `tries` the number of rounds over the
    // servers, `total_ms` the whole look-up, search domains included. With several servers the
    // first try at each is shortened so that every server is asked within `total_ms`, and one that
    // let a question go unanswered while another replied is asked last for a while
    // (kSilentServerLastMs), so that it keeps no later look-up waiting while the others answer.
    explicit Resolver(std::string server = {}, int timeout_ms = 2000, int tries = 2,
                      int total_ms = kLookupTotalMs);

    // Pending window events are delivered while a look-up waits (its wait then runs in slices of
    // kLookupPumpMs), so the window answers and a close is seen; without a pump a look-up blocks.
    void set_event_pump(EventPump* pump) { pump_ = pump; }
    // Who is told about look-ups that keep their caller waiting (empty: nobody).
    void set_slow_lookup_notice(SlowLookupNotice notice) { slow_notice_ = std::move(notice); }
    const SlowLookupNotice& slow_lookup_notice() const { return slow_notice_; }
    // How long a look-up waits before it counts as slow (kSlowLookupMs; tests shorten it).
    void set_slow_lookup_after_ms(int ms) { slow_after_ms_ = ms; }
    // How long a server that was silent while another replied is asked last (kSilentServerLastMs;
    // tests shorten it). The time counts from the look-up that found the server silent, for the
    // marks made before too.
    void set_silent_server_last_ms(int ms);

    // First IPv4 address of `host` as dotted text; "" when it does not resolve, the server
    // refuses or fails, or the name is not a host name.
    std::string first_ipv4(const std::string& host) const;

    // The same look-up, telling a name without an address from a server that gave no answer.
    // `stop` is asked while it waits (with an event pump): once it holds, the wait ends unanswered.
    Ipv4Lookup lookup_ipv4(const std::string& host, const StopLookup& stop = {}) const;

    // What a look-up of `host` answers without asking any server: a name that may not be asked
    // (kFailed), an address literal, and with the system's resolvers a name of the hosts file.
    // Empty when only a server could answer.
    std::optional<Ipv4Lookup> answer_without_asking(const std::string& host) const;

    // Mail exchangers of `domain`, in the order of the answer, telling a domain without mail
    // exchangers from a server that gave no answer.
    MxLookup lookup_mx(const std::string& domain, const StopLookup& stop = {}) const;

    // Whether the DNS answers at all, for a look-up that got no answer in time: was it that name
    // alone that is slow (its own name servers drop queries, say), or does the DNS answer nothing?
    // The servers are asked for the root's name servers (". NS"), which every working resolver
    // holds and answers at once; the question carries no text from anywhere. Any reply counts:
    // records or none, a refusal, a server failure, and a port where no server is, which the
    // system refuses at once (a look-up then fails without a wait too). The servers are asked as a
    // look-up asks them: one that refuses or fails hands the question on to the next, so a silent
    // one among them leaves it unanswered, as it would leave a look-up. It waits at most
    // kAnsweringTotalMs (or the look-up's total, where shorter), with the event pump and `stop`
    // as a look-up; the slow look-up notice is not told.
    DnsAnswering ask_if_answering(const StopLookup& stop = {}) const;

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
    int total_ms_;
    EventPump* pump_ = nullptr;
    SlowLookupNotice slow_notice_;
    int slow_after_ms_ = kSlowLookupMs;

    // The servers ("address:port") to ask after the others, for the look-up about to start.
    std::vector<std::string> servers_to_ask_last() const;
    // What one look-up learnt: the servers that let its question go unanswered while another
    // replied, which are asked last from now on, and those that replied (any reply), which lose
    // that mark.
    void note_replies(const std::vector<std::string>& silent, const std::vector<std::string>& replied) const;

    // Every look-up builds its servers afresh, so the program's one resolver keeps what they
    // showed. The look-ups are const and any caller may ask; the mutex is held only while the
    // marks are read or written, never during a wait (the events delivered meanwhile may start
    // another look-up).
    mutable std::mutex silent_mutex_;
    mutable std::map<std::string, std::chrono::steady_clock::time_point> silent_since_;
    int silent_last_ms_ = kSilentServerLastMs;
};

// Tells the resolver's slow look-ups to `notice` while it lives, and restores the notice before.
class SlowLookupWatch {
public:
    SlowLookupWatch(Resolver* resolver, SlowLookupNotice notice);
    ~SlowLookupWatch();
    SlowLookupWatch(const SlowLookupWatch&) = delete;
    SlowLookupWatch& operator=(const SlowLookupWatch&) = delete;

private:
    Resolver* resolver_;
    SlowLookupNotice before_;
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
