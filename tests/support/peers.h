// Real servers on loopback for the tests: dnsmasq (DNS), Dovecot (POP3, POP3S, STLS), an aiosmtpd
// sink (SMTP, AUTH with STARTTLS), Python's http.server (HTTP, HTTPS) and a whois relay of our own
// (whois_peer.cpp). Each peer starts on free ports in its own temporary folder, is ready (it has
// answered) when its constructor returns, and is stopped by its destructor. Tests run in parallel,
// so nothing here uses a fixed port or a shared folder.
//
// A peer that cannot start throws PeerError naming the peer, the reason and the end of its log;
// GoogleTest reports that as a failed test (never a skip).
#pragma once

#include <QTemporaryDir>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class QProcess;

namespace qf::test {

class PeerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Running outside tools (openssl, curl) with an argument list, bounded in time.

struct ToolResult {
    bool finished = false;  // false: it could not start or ran past the time limit (then killed)
    int exit_code = -1;
    std::string out;
    std::string err;
};

ToolResult run_tool(const std::string& program, const std::vector<std::string>& args, int timeout_ms = 20000,
                    const std::string& input = {});

// ---------------------------------------------------------------------------------------------
// A daemon started by a peer: stopped by pid (SIGTERM, then SIGKILL) and waited for.

class DaemonProcess {
  public:
    DaemonProcess();
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Starts `program`; its stdout and stderr go to `output_file`. Throws PeerError when it cannot.
    void start(const std::string& program, const std::vector<std::string>& args,
               const std::string& output_file);
    // Waits up to `wait_ms` for it to end; true while it still runs.
    bool still_running(int wait_ms = 0);
    void stop();
    int64_t pid() const;
    // For a master whose children end on SIGTERM except a logger that then only lingers (Dovecot's
    // log process waits about a second): once only children whose process title ends with
    // `suffix` are left, they and the master are killed, so stopping takes milliseconds.
    void set_lingering_child(std::string suffix) { lingering_child_ = std::move(suffix); }

  private:
    std::unique_ptr<QProcess> process_;
    std::string lingering_child_;
};

// ---------------------------------------------------------------------------------------------
// TLS material made at test time.

enum class CertKind {
    Trusted,  // signed by the test CA, names localhost, quillfen.test (the web site) and 127.0.0.1, valid now
    Expired,  // signed by the test CA, valid only in January 2020
    SelfSigned,  // not signed by the test CA (an unknown issuer to a client trusting the CA)
    WrongHost,   // signed by the test CA, but for wrong-host.test only
};

struct IssuedCert {
    std::string cert_path;
    std::string key_path;
};

// A certificate authority of its own (P-256 keys, so making one takes milliseconds).
class TestCa {
  public:
    TestCa();
    const std::string& cert_path() const { return cert_path_; }
    // Makes a server certificate of the given kind in `dir` (files "<stem>.pem" and "<stem>.key").
    IssuedCert issue(const std::string& dir, CertKind kind, const std::string& stem = "server") const;

  private:
    QTemporaryDir dir_;
    std::string cert_path_;
};

// The certificate of a TLS peer and the CA it comes from: the test's own CA, or one made for the peer.
class PeerTls {
  public:
    IssuedCert issue(const TestCa* given, const std::string& dir, CertKind kind);
    std::string ca_cert_path() const { return ca_ != nullptr ? ca_->cert_path() : std::string(); }

  private:
    std::unique_ptr<TestCa> own_;
    const TestCa* ca_ = nullptr;
};

struct PeerUser {
    std::string name;
    std::string password;
};

// ---------------------------------------------------------------------------------------------
// DNS: dnsmasq answering only the records the test gives. Names below `zones` that have no record
// answer NXDOMAIN; every name outside the zones and the records answers REFUSED (no upstream).

struct DnsHost {
    std::string name;
    std::string ipv4;  // give a name several times for several addresses: answered in this order
};
struct DnsMx {
    std::string domain;
    std::string host;
    int preference = 10;
};
struct DnsTxt {
    std::string name;
    std::string text;
};
struct DnsConfig {
    std::vector<std::string> zones{};
    std::vector<DnsHost> hosts{};
    std::vector<DnsMx> mx{};
    std::vector<DnsTxt> txt{};
    std::vector<std::string> extra_lines{};  // further dnsmasq configuration, one setting a line
};

class DnsPeer {
  public:
    explicit DnsPeer(DnsConfig config);
    ~DnsPeer();
    DnsPeer(const DnsPeer&) = delete;
    DnsPeer& operator=(const DnsPeer&) = delete;

    uint16_t port() const { return port_; }
    // "127.0.0.1:PORT", the form qf::Resolver takes.
    std::string server() const;
    // Names asked of this server so far (query type, a blank, the name: "A host.test"), in order,
    // without the launcher's own readiness probe.
    std::vector<std::string> queries() const;
    // Waits until `query` ("A name") was logged; false after `timeout_ms`.
    bool wait_for_query(const std::string& query, int timeout_ms = 3000) const;
    std::string log() const;

  private:
    QTemporaryDir dir_;
    DaemonProcess process_;
    uint16_t port_ = 0;
    std::string probe_name_;
};

// A DNS server that reads every question and never answers, for time-out cases.
class BlackHoleDns {
  public:
    BlackHoleDns();
    ~BlackHoleDns();
    BlackHoleDns(const BlackHoleDns&) = delete;
    BlackHoleDns& operator=(const BlackHoleDns&) = delete;

    uint16_t port() const { return port_; }
    std::string server() const;
    // Number of datagrams that arrived so far.
    int questions_received();

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
    int received_ = 0;
};

// A DNS server that answers every question with a fixed response code and no records, or with the
// code given for the name asked: the failures (SERVFAIL, REFUSED) dnsmasq gives on no request.
// Response codes: 0 NOERROR (an empty answer), 2 SERVFAIL, 3 NXDOMAIN, 5 REFUSED; kNoReply takes
// the question and sends nothing, as a silent server does.
class ScriptedDns {
  public:
    static constexpr int kNoReply = -1;

    explicit ScriptedDns(int rcode, std::map<std::string, int> rcode_by_name = {});
    ~ScriptedDns();
    ScriptedDns(const ScriptedDns&) = delete;
    ScriptedDns& operator=(const ScriptedDns&) = delete;

    std::string server() const;
    // Names asked so far ("A host.test", as DnsPeer gives them), in order.
    std::vector<std::string> queries() const;

  private:
    void serve();

    int rcode_;
    std::map<std::string, int> rcode_by_name_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> queries_;
    std::thread thread_;
};

// "127.0.0.1:PORT" of a loopback UDP port where no DNS server is: questions sent to it are refused
// at once. The port stays held (by a socket that takes datagrams only from a port nobody sends
// from) until the test program ends, so a server another test starts meanwhile cannot come to
// answer on it.
std::string closed_dns_server();

// The ways of getting no answer from a DNS server, each on a port of its own: a server failure
// (SERVFAIL), a refusal (REFUSED), a server that never answers and a port where no server is.
class UnansweringDns {
  public:
    UnansweringDns();

    ScriptedDns& servfail() { return servfail_; }
    ScriptedDns& refused() { return refused_; }
    BlackHoleDns& hole() { return hole_; }
    const std::string& closed() const { return closed_; }

  private:
    ScriptedDns servfail_;
    ScriptedDns refused_;
    BlackHoleDns hole_;
    std::string closed_;
};

// A loopback TCP port where nobody listens: connections to it are refused at once. The port stays
// held (by a socket bound to it that never listens) until the test program ends, so a server
// another test starts meanwhile cannot come to listen on it.
uint16_t closed_tcp_port();

// ---------------------------------------------------------------------------------------------
// Whois: a relay on a free loopback port that reads the request line "domain <name>" and answers
// from its records, as `behaviour` says. Every client is served on its own, so a client it keeps
// waiting never keeps the next one out; each accepted connection is counted.

enum class WhoisBehaviour {
    Answer,        // the name's record (or `unknown_answer`), then close
    AnswerSlowly,  // the same in chunks of `chunk_size` bytes, `chunk_delay_ms` apart, then close
    KeepOpen,      // the answer, but the connection is left open
    Silent,        // reads the request and never answers or closes
    CloseAtOnce,   // closes as soon as the connection stands, reading nothing
    SendForever,   // reads the request, then sends without end
};

struct WhoisPeerOptions {
    WhoisBehaviour behaviour = WhoisBehaviour::Answer;
    std::map<std::string, std::string> records{};  // name -> answer, bytes as sent
    std::string unknown_answer = "No match for domain.\n";
    size_t chunk_size = 16;
    int chunk_delay_ms = 20;
};

class WhoisPeer {
  public:
    explicit WhoisPeer(WhoisPeerOptions options = {});
    ~WhoisPeer();
    WhoisPeer(const WhoisPeer&) = delete;
    WhoisPeer& operator=(const WhoisPeer&) = delete;

    uint16_t port() const { return port_; }
    // Connections accepted so far.
    int connections() const { return connections_; }
    // The request lines received so far, without their line end.
    std::vector<std::string> requests() const;
    // Waits until `count` connections were accepted; false after `timeout_ms`.
    bool wait_for_connections(int count, int timeout_ms = 3000) const;

  private:
    void serve();
    void serve_client(int client);
    bool send_all(int client, std::string_view bytes) const;
    bool wait(int fd, short events, int timeout_ms = -1) const;  // false when stopping or on time-out

    WhoisPeerOptions options_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> clients_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// POP3: Dovecot with passwd-file users and one Maildir per user. With `tls` it also listens for
// POP3S and offers STLS on the plain port.

struct Pop3Options {
    std::vector<PeerUser> users{{"alice", "alicepw"}};
    bool tls = false;
    CertKind cert = CertKind::Trusted;
    const TestCa* ca = nullptr;  // the peer makes its own when none is given
    bool apop = false;           // also offer APOP (a time stamp in the greeting)
};

class Pop3Peer {
  public:
    explicit Pop3Peer(Pop3Options options = {});
    ~Pop3Peer();
    Pop3Peer(const Pop3Peer&) = delete;
    Pop3Peer& operator=(const Pop3Peer&) = delete;

    uint16_t port() const { return port_; }              // plain POP3 (STLS offered with tls)
    uint16_t pop3s_port() const { return pop3s_port_; }  // 0 without tls
    // The CA a client must trust to accept this server's certificate ("" without tls).
    std::string ca_cert_path() const { return tls_.ca_cert_path(); }

    // Puts a message (bytes as given) into the user's Maildir new/; messages keep the order in
    // which they were dropped. Returns the file's path.
    std::string drop_message(const std::string& user, const std::string& raw);
    // The messages still in the user's mailbox (new/ and cur/), in the order they were dropped.
    std::vector<std::string> mailbox(const std::string& user) const;
    std::string maildir(const std::string& user) const;
    std::string log() const;

  private:
    Pop3Options options_;
    QTemporaryDir dir_;
    PeerTls tls_;
    DaemonProcess process_;
    uint16_t port_ = 0;
    uint16_t pop3s_port_ = 0;
    int dropped_ = 0;
};

// ---------------------------------------------------------------------------------------------
// SMTP: an aiosmtpd sink keeping every message it accepts. With users it requires STARTTLS and
// then AUTH (PLAIN/LOGIN) before it accepts mail; `starttls` alone offers STARTTLS without AUTH.
// `implicit_tls` speaks TLS from the connection's start (AUTH then needs no STARTTLS);
// `auth_without_tls` takes AUTH on a plain connection.

struct SmtpOptions {
    std::vector<PeerUser> users{};
    bool starttls = false;
    CertKind cert = CertKind::Trusted;
    const TestCa* ca = nullptr;
    bool implicit_tls = false;
    bool auth_without_tls = false;
    std::vector<std::string> auth_mechanisms_excluded{};  // e.g. {"PLAIN"}: only LOGIN is offered
    // MAIL FROM one of these (compared without case) is answered
    // "553 5.7.1 <address>: Sender address rejected: not owned by user".
    std::vector<std::string> refused_senders{};
    // A message whose From header address is one of these (compared without case) is answered, after
    // its DATA, "553 5.7.1 <address>: Sender address rejected: not owned by user", as servers that
    // let a user send only as themselves do.
    std::vector<std::string> refused_from_headers{};
};

struct SmtpMessage {
    std::string mail_from;             // envelope sender (X-MailFrom)
    std::vector<std::string> rcpt_to;  // envelope recipients (X-RcptTo)
    std::string auth_user;             // "" when the session did not log on
    std::string data;                  // the DATA bytes exactly as received (dot-unstuffed)
};

class SmtpPeer {
  public:
    explicit SmtpPeer(SmtpOptions options = {});
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    uint16_t port() const { return port_; }
    std::string ca_cert_path() const { return tls_.ca_cert_path(); }
    // Every accepted message, in the order of arrival.
    std::vector<SmtpMessage> received() const;
    // The address of every MAIL FROM the sink was given (accepted or not), in order.
    std::vector<std::string> mail_from_attempts() const;
    std::string log() const;

  private:
    SmtpOptions options_;
    QTemporaryDir dir_;
    PeerTls tls_;
    DaemonProcess process_;
    uint16_t port_ = 0;
};

// ---------------------------------------------------------------------------------------------
// HTTP(S): Python's http.server serving fixed files. Every GET is logged by its path.

struct HttpFile {
    std::string path;  // "/qfver.txt"
    std::string text;  // the body is this text `repeat` times
    size_t repeat = 1;
};

struct HttpOptions {
    std::vector<HttpFile> files{};  // other paths answer 404
    bool tls = false;
    CertKind cert = CertKind::Trusted;
    const TestCa* ca = nullptr;
};

class HttpPeer {
  public:
    explicit HttpPeer(HttpOptions options = {});
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    uint16_t port() const { return port_; }
    std::string ca_cert_path() const { return tls_.ca_cert_path(); }
    // The path of every GET received, in order.
    std::vector<std::string> requests() const;
    std::string log() const;

  private:
    HttpOptions options_;
    QTemporaryDir dir_;
    PeerTls tls_;
    DaemonProcess process_;
    uint16_t port_ = 0;
};

}  // namespace qf::test
