#include "platform/resolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/services.h"

namespace qf {

namespace {

void ensure_library() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

using SteadyClock = std::chrono::steady_clock;

// The shortest first try at a server when several share the look-up's time.
constexpr int kShortestTryMs = 250;

// A server as the resolver notes it: "address:port", "[address]:port" for IPv6. Port 0 is the
// channel's own, 53.
std::string server_key(int family, const void* address, int port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(family, address, text, sizeof text) == nullptr) return {};
    const std::string port_text = std::to_string(port != 0 ? port : 53);
    if (family == AF_INET6) return "[" + std::string(text) + "]:" + port_text;
    return std::string(text) + ":" + port_text;
}

// The server a connected socket talks to ("" when it is not connected).
std::string peer_key(ares_socket_t fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
    if (peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        return server_key(AF_INET, &in->sin_addr, ntohs(in->sin_port));
    }
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        return server_key(AF_INET6, &in6->sin6_addr, ntohs(in6->sin6_port));
    }
    return {};
}

// Which servers one look-up asked and which of them replied. c-ares asks a server through a UDP
// socket of its own, connected to it, opened when the server is first asked; a reply (an answer,
// a refusal, or the system's word that no server is on that port) makes it readable.
class ServerReplies {
public:
    // c-ares' socket callback: tells each socket it opens, once connected.
    static int on_socket(ares_socket_t fd, int type, void* data) {
        auto* self = static_cast<ServerReplies*>(data);
        // Over TCP only a server that has replied already is asked again (an answer cut short).
        const std::string server = type == SOCK_DGRAM ? peer_key(fd) : std::string();
        if (server.empty()) {
            self->server_of_.erase(fd);
            return ARES_SUCCESS;
        }
        self->server_of_[fd] = server;
        const bool known = std::any_of(self->asked_.begin(), self->asked_.end(),
                                       [&server](const Asked& a) { return a.server == server; });
        if (!known) self->asked_.push_back({server, self->replies_});
        return ARES_SUCCESS;
    }

    // The sockets that select found readable, before c-ares reads them.
    void note_readable(const fd_set& readers, int nfds) {
        for (const auto& [fd, server] : server_of_) {
            if (fd >= nfds || !FD_ISSET(fd, &readers)) continue;
            ++replies_;
            if (std::find(replied_.begin(), replied_.end(), server) == replied_.end())
                replied_.push_back(server);
        }
    }

    const std::vector<std::string>& replied() const { return replied_; }

    // The servers that let a question go unanswered while another replied: asked, never replied,
    // and a reply came from another after they were asked (so their try had run out; a server
    // asked just before the wait ended is not held to that).
    std::vector<std::string> silent() const {
        std::vector<std::string> out;
        for (const Asked& a : asked_) {
            const bool replied = std::find(replied_.begin(), replied_.end(), a.server) != replied_.end();
            if (!replied && replies_ > a.replies_before) out.push_back(a.server);
        }
        return out;
    }

private:
    struct Asked {
        std::string server;
        int replies_before = 0;  // the replies seen when it was first asked
    };
    std::map<ares_socket_t, std::string> server_of_;
    std::vector<Asked> asked_;
    std::vector<std::string> replied_;
    int replies_ = 0;
};

// One c-ares channel for one look-up; destroyed with it.
class Channel {
public:
    // `ask_last`: servers to ask after the others (as server_key gives them). `flags`: c-ares flags
    // beyond those of a chosen server.
    Channel(const std::string& server, const std::vector<std::string>& ask_last, int timeout_ms, int tries,
            int total_ms, int flags = 0) {
        ensure_library();
        ok_ = init(server, ask_last, timeout_ms, tries, flags);
        // A first round over many servers must not use up the look-up's whole time before the last
        // of them is asked: their first tries share it.
        const int servers = ok_ ? server_count() : 0;
        if (servers > 1 && static_cast<long long>(timeout_ms) * servers > total_ms) {
            ares_destroy(channel_);
            ok_ = init(server, ask_last, std::max(kShortestTryMs, total_ms / servers), tries, flags);
        }
    }
    ~Channel() {
        if (ok_) ares_destroy(channel_);
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool ok() const { return ok_; }
    ares_channel get() const { return channel_; }
    ServerReplies& replies() { return replies_; }

private:
    bool init(const std::string& server, const std::vector<std::string>& ask_last, int timeout_ms, int tries,
              int flags) {
        ares_options opts{};
        opts.timeout = timeout_ms;
        opts.tries = tries;
        opts.flags = flags;
        int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
        if (flags != 0) mask |= ARES_OPT_FLAGS;
        if (!server.empty()) {
            // Our own server only: no search domains, no hosts file.
            opts.flags |= ARES_FLAG_NOSEARCH;
            opts.lookups = const_cast<char*>("b");
            mask |= ARES_OPT_FLAGS | ARES_OPT_LOOKUPS;
        }
        if (ares_init_options(&channel_, &opts, mask) != ARES_SUCCESS) return false;
        if (!server.empty() && ares_set_servers_ports_csv(channel_, server.c_str()) != ARES_SUCCESS) {
            ares_destroy(channel_);
            return false;
        }
        move_to_end(ask_last);
        ares_set_socket_callback(channel_, &ServerReplies::on_socket, &replies_);
        return true;
    }

    // Puts the servers in `last` behind the others; each part keeps its order.
    void move_to_end(const std::vector<std::string>& last) {
        if (last.empty()) return;
        ares_addr_port_node* servers = nullptr;
        if (ares_get_servers_ports(channel_, &servers) != ARES_SUCCESS || servers == nullptr) return;
        std::vector<ares_addr_port_node*> nodes;
        for (ares_addr_port_node* s = servers; s != nullptr; s = s->next) nodes.push_back(s);
        const auto asked_first = [&last](const ares_addr_port_node* s) {
            const void* address = s->family == AF_INET6 ? static_cast<const void*>(&s->addr.addr6)
                                                        : static_cast<const void*>(&s->addr.addr4);
            const std::string key = server_key(s->family, address, s->udp_port);
            return std::find(last.begin(), last.end(), key) == last.end();
        };
        std::stable_partition(nodes.begin(), nodes.end(), asked_first);
        for (size_t i = 0; i < nodes.size(); ++i)
            nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
        // Should the order not take, the servers keep the order they had.
        ares_set_servers_ports(channel_, nodes.front());
        ares_free_data(nodes.front());
    }

    int server_count() const {
        ares_addr_port_node* servers = nullptr;
        if (ares_get_servers_ports(channel_, &servers) != ARES_SUCCESS) return 0;
        int count = 0;
        for (const ares_addr_port_node* s = servers; s != nullptr; s = s->next) ++count;
        ares_free_data(servers);
        return count;
    }

    ares_channel channel_ = nullptr;
    bool ok_ = false;
    ServerReplies replies_;
};

timeval to_timeval(SteadyClock::duration d) {
    const auto us = std::max<long long>(0, std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

// How one look-up waits for its answers: at most until its deadline, however many names, servers
// and tries it takes; with an event pump, in short slices with the pending events delivered
// between them (the caller's stop question is asked after each delivery); and telling the slow
// look-up notice when it keeps its caller waiting.
class LookupWaiter {
public:
    enum class End { done, timed_out, stopped };

    LookupWaiter(std::string name, int total_ms, EventPump* pump, const StopLookup& stop,
                 const SlowLookupNotice& notice, int slow_after_ms)
        : name_(std::move(name)), pump_(pump), stop_(stop), notice_(notice) {
        const SteadyClock::time_point start = SteadyClock::now();
        deadline_ = start + std::chrono::milliseconds(total_ms);
        slow_at_ = start + std::chrono::milliseconds(slow_after_ms);
    }

    bool stop_asked() const { return stop_ && stop_(); }

    // Runs the channel until every query has answered, the deadline has passed (the queries still
    // open are then given up) or the caller stopped the wait.
    End run(Channel& lookup) {
        const ares_channel channel = lookup.get();
        for (;;) {
            fd_set readers, writers;
            FD_ZERO(&readers);
            FD_ZERO(&writers);
            const int nfds = ares_fds(channel, &readers, &writers);
            if (nfds == 0) return End::done;
            const SteadyClock::time_point now = SteadyClock::now();
            // Past the deadline the sockets are still read once without waiting: an answer that
            // came while the caller's events ran (a dialog opened meanwhile) is taken.
            const bool over = now >= deadline_;
            if (!over) tell_waiting(now);
            SteadyClock::duration slice = deadline_ - now;
            if (pump_ != nullptr)
                slice = std::min<SteadyClock::duration>(slice, std::chrono::milliseconds(kLookupPumpMs));
            if (notice_ && !told_waiting_) slice = std::min<SteadyClock::duration>(slice, slow_at_ - now);
            if (over) {
                // Only what is there is read: processing the channel's timers now would send
                // the next try of a query that is to be given up.
                timeval zero{};
                if (select(nfds, &readers, &writers, nullptr, &zero) > 0) {
                    lookup.replies().note_readable(readers, nfds);
                    ares_process(channel, &readers, &writers);
                    FD_ZERO(&readers);
                    FD_ZERO(&writers);
                    if (ares_fds(channel, &readers, &writers) == 0) return End::done;
                }
                ares_cancel(channel);
                return End::timed_out;
            }
            timeval most = to_timeval(slice);
            timeval tv{};
            timeval* tvp = ares_timeout(channel, &most, &tv);
            if (select(nfds, &readers, &writers, nullptr, tvp) < 0) {
                FD_ZERO(&readers);
                FD_ZERO(&writers);
            }
            lookup.replies().note_readable(readers, nfds);
            ares_process(channel, &readers, &writers);
            if (pump_ != nullptr) {
                pump_->deliver_if_due();
                if (stop_asked()) {
                    ares_cancel(channel);
                    return End::stopped;
                }
            }
        }
    }

    // The end of the look-up, for the notice that was told it waits.
    void finish(bool answered) const {
        if (told_waiting_)
            notice_(
                SlowLookup{name_, answered ? SlowLookup::Phase::answered : SlowLookup::Phase::unanswered});
    }

private:
    void tell_waiting(SteadyClock::time_point now) {
        if (told_waiting_ || !notice_ || now < slow_at_) return;
        told_waiting_ = true;
        notice_(SlowLookup{name_, SlowLookup::Phase::waiting});
    }

    std::string name_;
    SteadyClock::time_point deadline_;
    SteadyClock::time_point slow_at_;
    EventPump* pump_;
    const StopLookup& stop_;
    const SlowLookupNotice& notice_;
    bool told_waiting_ = false;
};

// What a wait that ended without every answer leaves in a look-up's outcome.
void note_wait_end(LookupWaiter::End end, LookupWaitEnd& out) {
    if (end == LookupWaiter::End::timed_out) out.timed_out = true;
    if (end == LookupWaiter::End::stopped) out.stopped = true;
}

std::string effective_server(std::string server) {
    if (server.empty()) {
        if (const char* env = std::getenv("QUILLFEN_DNS_SERVER")) server = env;
    }
    return server;
}

}  // namespace

Resolver::Resolver(std::string server, int timeout_ms, int tries, int total_ms)
    : server_(effective_server(std::move(server))),
      timeout_ms_(timeout_ms),
      tries_(tries),
      total_ms_(total_ms) {}

SlowLookupWatch::SlowLookupWatch(Resolver* resolver, SlowLookupNotice notice) : resolver_(resolver) {
    if (resolver_ == nullptr) return;
    before_ = resolver_->slow_lookup_notice();
    resolver_->set_slow_lookup_notice(std::move(notice));
}

SlowLookupWatch::~SlowLookupWatch() {
    if (resolver_ != nullptr) resolver_->set_slow_lookup_notice(std::move(before_));
}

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

// The time-outs c-ares itself gives (every try at every server went unanswered) count as the
// waiter's own.
void note_timeout(int ares_status, LookupWaitEnd& out) {
    if (ares_status == ARES_ETIMEOUT) out.timed_out = true;
}

// One A question for exactly `name`.
Ipv4Lookup ask_a(Channel& channel, const std::string& name, LookupWaiter& waiter) {
    Ipv4Lookup result;
    // The A records are read straight from the answer: the address listed first is the one meant
    // (c-ares' host look-up would reorder them by reachability and scope).
    ares_query(
        channel.get(), name.c_str(), 1 /* C_IN */, 1 /* T_A */,
        [](void* arg, int status, int, unsigned char* abuf, int alen) {
            auto* out = static_cast<Ipv4Lookup*>(arg);
            out->status = status_of(status);
            note_timeout(status, *out);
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
    note_wait_end(waiter.run(channel), result);
    return result;
}

}  // namespace

namespace {

// An address literal is its own answer, as with the system's look-up.
bool literal_answer(const std::string& host, Ipv4Lookup& result) {
    in_addr literal{};
    if (inet_pton(AF_INET, host.c_str(), &literal) != 1) return false;
    result.status = LookupStatus::kFound;
    result.address = ip_bytes_to_dotted(reinterpret_cast<const unsigned char*>(&literal));
    return true;
}

// The system's resolvers come with its hosts file, which is read before any server is asked.
bool hosts_file_answer(const Channel& channel, const std::string& host, Ipv4Lookup& result) {
    hostent* he = nullptr;
    if (ares_gethostbyname_file(channel.get(), host.c_str(), AF_INET, &he) != ARES_SUCCESS || he == nullptr)
        return false;
    if (he->h_addrtype == AF_INET && he->h_addr_list != nullptr && he->h_addr_list[0] != nullptr) {
        result.status = LookupStatus::kFound;
        result.address = ip_bytes_to_dotted(reinterpret_cast<const unsigned char*>(he->h_addr_list[0]));
    }
    ares_free_hostent(he);
    return result.status == LookupStatus::kFound;
}

}  // namespace

std::optional<Ipv4Lookup> Resolver::answer_without_asking(const std::string& host) const {
    Ipv4Lookup result;
    if (!is_valid_host_name(host) || literal_answer(host, result)) return result;
    if (!server_.empty()) return std::nullopt;
    Channel channel(server_, {}, timeout_ms_, tries_, total_ms_);  // only its hosts file is read
    if (channel.ok() && hosts_file_answer(channel, host, result)) return result;
    return std::nullopt;
}

Ipv4Lookup Resolver::lookup_ipv4(const std::string& host, const StopLookup& stop) const {
    Ipv4Lookup result;
    if (!is_valid_host_name(host) || literal_answer(host, result)) return result;
    LookupWaiter waiter(host, total_ms_, pump_, stop, slow_notice_, slow_after_ms_);
    if (waiter.stop_asked()) {
        result.stopped = true;
        return result;
    }
    Channel channel(server_, servers_to_ask_last(), timeout_ms_, tries_, total_ms_);
    if (!channel.ok()) return result;
    std::vector<std::string> domains = search_domains_;
    int ndots = 1;
    if (server_.empty()) {
        if (hosts_file_answer(channel, host, result)) return result;
        system_search(channel.get(), domains, ndots);
    }
    // The search goes on only while the server says a name does not exist: a name asked in vain
    // must not end the search with the next name's "no such name", as if the server had said it
    // of the name first asked. All names share the look-up's time.
    for (const std::string& name : search_names(host, domains, ndots)) {
        result = ask_a(channel, name, waiter);
        if (result.status != LookupStatus::kNoAddress) break;
    }
    note_replies(channel.replies().silent(), channel.replies().replied());
    waiter.finish(result.status != LookupStatus::kFailed);
    return result;
}

MxLookup Resolver::lookup_mx(const std::string& domain, const StopLookup& stop) const {
    MxLookup result;
    if (!is_valid_host_name(domain)) return result;
    LookupWaiter waiter(domain, total_ms_, pump_, stop, slow_notice_, slow_after_ms_);
    if (waiter.stop_asked()) {
        result.stopped = true;
        return result;
    }
    Channel channel(server_, servers_to_ask_last(), timeout_ms_, tries_, total_ms_);
    if (!channel.ok()) return result;
    ares_query(
        channel.get(), domain.c_str(), 1 /* C_IN */, 15 /* T_MX */,
        [](void* arg, int status, int, unsigned char* abuf, int alen) {
            auto* out = static_cast<MxLookup*>(arg);
            out->status = status_of(status);
            note_timeout(status, *out);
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
    note_wait_end(waiter.run(channel), result);
    note_replies(channel.replies().silent(), channel.replies().replied());
    waiter.finish(result.status != LookupStatus::kFailed);
    return result;
}

DnsAnswering Resolver::ask_if_answering(const StopLookup& stop) const {
    DnsAnswering result;
    const int total_ms = std::min(kAnsweringTotalMs, total_ms_);
    static const SlowLookupNotice kNoNotice;
    LookupWaiter waiter(".", total_ms, pump_, stop, kNoNotice, total_ms);
    if (waiter.stop_asked()) {
        result.stopped = true;
        return result;
    }
    // Half the time for the first try, so that a question lost on the way is asked again in time.
    // An answer cut short for its size still answers: it is not asked again over TCP.
    Channel channel(server_, servers_to_ask_last(), std::min(timeout_ms_, total_ms / 2), tries_, total_ms,
                    ARES_FLAG_IGNTC);
    if (!channel.ok()) return result;
    ares_query(
        channel.get(), ".", 1 /* C_IN */, 2 /* T_NS */,
        [](void* arg, int status, int, unsigned char*, int) {
            auto* out = static_cast<DnsAnswering*>(arg);
            note_timeout(status, *out);
            // Whatever the servers replied counts, records or none. c-ares gives a refusal or a
            // server failure that every server replied as ARES_ECONNREFUSED, as it does a port
            // where no server is (the system refuses the question at once): either way the
            // servers reply without a wait, and so a look-up would. A time-out, a cancel and the
            // channel's own failures are no reply.
            switch (status) {
                case ARES_SUCCESS:
                case ARES_ENODATA:
                case ARES_ENOTFOUND:
                case ARES_ESERVFAIL:
                case ARES_EREFUSED:
                case ARES_ENOTIMP:
                case ARES_EFORMERR:
                case ARES_EBADRESP:
                case ARES_ECONNREFUSED:
                    out->answered = true;
                    break;
                default:
                    break;
            }
        },
        &result);
    note_wait_end(waiter.run(channel), result);
    note_replies(channel.replies().silent(), channel.replies().replied());
    return result;
}

void Resolver::set_silent_server_last_ms(int ms) {
    const std::lock_guard<std::mutex> lock(silent_mutex_);
    silent_last_ms_ = ms;
}

std::vector<std::string> Resolver::servers_to_ask_last() const {
    const std::lock_guard<std::mutex> lock(silent_mutex_);
    const SteadyClock::time_point now = SteadyClock::now();
    std::vector<std::string> last;
    for (auto it = silent_since_.begin(); it != silent_since_.end();) {
        if (now - it->second >= std::chrono::milliseconds(silent_last_ms_)) {
            it = silent_since_.erase(it);  // its time is over: it has its place again
            continue;
        }
        last.push_back(it->first);
        ++it;
    }
    return last;
}

void Resolver::note_replies(const std::vector<std::string>& silent,
                            const std::vector<std::string>& replied) const {
    if (silent.empty() && replied.empty()) return;
    const std::lock_guard<std::mutex> lock(silent_mutex_);
    for (const std::string& server : replied) silent_since_.erase(server);
    const SteadyClock::time_point now = SteadyClock::now();
    for (const std::string& server : silent) silent_since_[server] = now;
}

std::string resolve_host_ip(const Resolver& resolver, const std::string& host) { return resolver.first_ipv4(host); }

}  // namespace qf
