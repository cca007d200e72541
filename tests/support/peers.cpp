/*
 * Starts real network servers for tests and talks to them: a DNS server (dnsmasq), a POP3 server
 * (dovecot), an SMTP sink and an HTTP file server in Python, and also small hand-made UDP DNS
 * servers and ports that refuse connections. Each daemon-backed peer makes a temporary folder and
 * writes its configuration there. When the tests run as root it hands that folder to the daemon
 * account, then starts the process through DaemonProcess inside start_with_retries, which picks
 * fresh ports, probes until the peer answers and relaunches when the log says a port was in use.
 * TestCa runs openssl to make a CA and to issue the server certificates that PeerTls gives to
 * peers needing TLS. Tests then read back what each peer saw from its log files, maildirs or
 * recorded queries, and destructors stop the processes.
 */
#include "support/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace qf::test {

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Bounds the wait for a peer to answer; generous because ctest runs several programs at once.
constexpr int kReadyTimeoutMs = 15000;
// How long one probe waits for an answer: a loaded machine may take a while to start the process
// that answers (a port nobody listens on yet fails at once).
constexpr int kProbeAnswerMs = 3000;
// A port taken by someone else between our pick and the daemon's bind is retried this often.
constexpr int kStartAttempts = 4;

// Sixteen lowercase hex digits from two 32-bit draws of std::random_device. They make names unique
// per instance: the probe host name, the POP3 greeting, the CA subject and the CA serial.
std::string random_token() {
    std::random_device rd;
    std::uniform_int_distribution<uint32_t> dist;
    // Sixteen hex digits plus the terminating NUL.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08x%08x", dist(rd), dist(rd));
    return buf;
}

// The whole file as bytes. A missing or unreadable file yields "" rather than an error, and the
// readiness probes rely on that while a port file does not exist yet.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates and writes, throwing PeerError when the stream failed. The inner scope closes the file
// before its mode is set to `mode`.
void write_all(const std::string& path, const std::string& data, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << data;
        out.flush();
        if (!out) throw PeerError("cannot write " + path);
    }
    ::chmod(path.c_str(), mode);
}

// Keeps the last `max` bytes and marks the cut with a leading "...". For example, a 5000-byte log
// with max 3000 gives "..." followed by its final 3000 bytes, which keeps error messages readable.
std::string tail(const std::string& text, size_t max = 3000) {
    return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

// The path of a QTemporaryDir that the caller owns and that removes the folder when destroyed.
// `what` names the peer in the error.
std::string make_folder(QTemporaryDir& dir, const char* what) {
    if (!dir.isValid()) throw PeerError(std::string(what) + ": cannot make a temporary folder");
    return dir.path().toStdString();
}

// The account the daemons run as and own their files as: nobody when the tests run as root (the
// daemons refuse or drop root for mail access), else the user running the tests.
struct DaemonAccount {
    // True when the effective uid is 0. The peers then chown their folders and pass user-switching
    // options to the daemons.
    bool root = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;
    std::string group;
};

// Looks up "nobody" when running as root, else the effective user's own entry, then the group of
// that entry's primary gid; either lookup failing throws. The strings are copied out at once,
// because getpwnam, getpwuid and getgrgid return storage that the next such call may overwrite.
DaemonAccount daemon_account() {
    DaemonAccount a;
    a.root = ::geteuid() == 0;
    const passwd* pw = a.root ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
    if (pw == nullptr)
        throw PeerError(a.root ? "no user \"nobody\" to run the peers as" : "current user unknown");
    a.uid = pw->pw_uid;
    a.gid = pw->pw_gid;
    a.user = pw->pw_name;
    const group* gr = ::getgrgid(a.gid);
    if (gr == nullptr) throw PeerError("group of " + a.user + " unknown");
    a.group = gr->gr_name;
    return a;
}

// Lets the daemon account reach and use a peer's folder when the tests run as root.
void hand_over(const std::string& path, const DaemonAccount& account) {
    // Nothing to hand over when not root: the daemons then run as the test user, who already owns
    // the folder.
    if (!account.root) return;
    std::error_code ec;
    // The top path first, then every entry below it. lchown is used so that a symlink changes
    // owner itself rather than its target.
    if (::chown(path.c_str(), account.uid, account.gid) != 0)
        throw PeerError("cannot hand " + path + " to " + account.user + ": " + std::strerror(errno));
    if (fs::is_directory(path, ec)) {
        for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
            if (::lchown(entry.path().c_str(), account.uid, account.gid) != 0)
                throw PeerError("cannot hand " + entry.path().string() + " over: " + std::strerror(errno));
        }
    }
}

// Owns a descriptor and closes it when the scope ends, so each early return in the probes and port
// picks releases its socket. Copying is deleted so no descriptor is closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The port, in host order, that the kernel gave a socket bound to port 0. It returns 0 when
// getsockname fails, and callers treat 0 as no port.
uint16_t bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// A non-blocking UDP socket bound to a free loopback port, and that port; `who` names the peer in
// the error.
int udp_on_loopback(uint16_t& port, const char* who) {
    // SOCK_NONBLOCK lets a reader drain queued datagrams with recv until none are left, instead of
    // blocking.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // errno is saved before close, which could overwrite it.
        const std::string reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        throw PeerError(std::string(who) + ": cannot bind a UDP port: " + reason);
    }
    port = bound_port(fd);
    return fd;
}

// A loopback port nobody listens on now, free for TCP (and for UDP too when asked). The daemon
// binds it a moment later; a rare race with another process is caught by the retry in start-up.
uint16_t pick_free_port(bool also_udp) {
    // Up to 50 tries. Each try's sockets close when the try ends, which frees the number again for
    // the daemon to bind moments later.
    for (int i = 0; i < 50; ++i) {
        Fd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a = loopback(0);
        if (tcp.fd < 0 || ::bind(tcp.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
        const uint16_t port = bound_port(tcp.fd);
        if (port == 0) continue;
        // dnsmasq needs the same number for both protocols, so a TCP port is kept only if UDP can
        // bind that number too; otherwise the next try starts.
        if (also_udp) {
            Fd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sockaddr_in u = loopback(port);
            if (udp.fd < 0 || ::bind(udp.fd, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) continue;
        }
        return port;
    }
    throw PeerError("no free loopback port found");
}

// Connects to a loopback port and returns the first line the server sends, "" when nothing came.
bool accepts_connections(uint16_t port) {
    // True only when a TCP connect completes. No bytes are exchanged, so this works for servers
    // whose first bytes are TLS and cannot be read as text.
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return false;
    sockaddr_in a = loopback(port);
    return ::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Reads until a newline arrives, the server closes, or `timeout_ms` runs out; each poll waits only
// for the time left. It returns the text before the first newline, so a CR before it stays. If no
// newline came, it returns whatever partial text arrived, and a refused connect gives "" at once.
std::string read_greeting(uint16_t port, int timeout_ms) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return {};
    sockaddr_in a = loopback(port);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    std::string line;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) break;
        pollfd p{s.fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[512];
        const ssize_t n = ::read(s.fd, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

// Asks a loopback DNS server for the A record of `name`; true when it answers with an address.
bool dns_answers(uint16_t port, const std::string& name, int timeout_ms) {
    // Builds a standard query by hand. The 12-byte header asks one question with recursion
    // desired, and its first two bytes are the query ID, which the reply must echo.
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return false;
    std::string q = {'\x51', '\x46', '\x01', '\x00', '\x00', '\x01',
                     '\x00', '\x00', '\x00', '\x00', '\x00', '\x00'};
    size_t start = 0;
    // Each label is written as its length followed by its bytes. For example, "a.bc" becomes 1 'a'
    // 2 'b' 'c', and the root byte appended afterwards ends the name.
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        q.push_back(static_cast<char>(dot - start));
        q.append(name, start, dot - start);
        start = dot + 1;
    }
    q.append(std::string("\x00\x00\x01\x00\x01", 5));  // root, type A, class IN
    // Connected, so a port nobody listens on yet reports an error at once instead of silence.
    sockaddr_in a = loopback(port);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    if (::send(s.fd, q.data(), q.size(), 0) < 0) return false;
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    unsigned char buf[512];
    const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    // Replies shorter than a header, or carrying a different ID, are not this query's answer.
    if (n < 12 || buf[0] != 0x51 || buf[1] != 0x46) return false;
    // Byte 2's top bit marks a response, the low four bits of byte 3 hold the response code (0
    // meaning no error), and bytes 6 and 7 hold the answer count. Only a response with code 0 and
    // at least one answer counts.
    const bool response = (buf[2] & 0x80) != 0;
    const int rcode = buf[3] & 0x0f;
    const int answers = (buf[6] << 8) | buf[7];
    return response && rcode == 0 && answers > 0;
}

// How wait_until_ready ended. start_with_retries relaunches only after Exited, and only when the
// log says a port was in use.
enum class Readiness { Ready, Exited, TimedOut };

// Polls `answers` until it holds, the daemon ends, or the time runs out.
template <class Probe>
Readiness wait_until_ready(DaemonProcess& process, Probe answers) {
    // The deadline is checked only between probes, so one probe of up to kProbeAnswerMs can carry
    // the total wait somewhat past kReadyTimeoutMs.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    for (;;) {
        if (!process.still_running(0)) return Readiness::Exited;
        // The process is checked again after a successful probe. If the daemon died meanwhile, the
        // answer came from something else on the port and the start counts as Exited.
        if (answers()) return process.still_running(0) ? Readiness::Ready : Readiness::Exited;
        if (SteadyClock::now() > deadline) return Readiness::TimedOut;
        // Waits up to 20 ms for the process to end. This is the pause between probes, and it
        // returns early if the process exits.
        process.still_running(20);
    }
}

// Starts a daemon on fresh ports until it answers. `launch` picks the ports, writes the
// configuration (`config_path`) and starts the process; `log` reads what the daemon said.
template <class Launch, class Probe, class Log>
void start_with_retries(const char* what, DaemonProcess& process, const std::string& config_path,
                        Launch launch, Probe answers, Log log) {
    // Each attempt calls launch again, which picks new ports and rewrites the configuration. With
    // kStartAttempts at 4 there are at most four launches, and only an exit whose log mentions "in
    // use" is retried. A timeout, or any other exit, throws at once with the tails of the log and
    // the configuration.
    for (int attempt = 1;; ++attempt) {
        launch();
        const Readiness r = wait_until_ready(process, answers);
        if (r == Readiness::Ready) return;
        // The process is stopped before its log is read, so what it wrote while going down is
        // included, and no process is left running for the next launch.
        process.stop();
        const std::string said = log();
        const bool port_taken = said.find("in use") != std::string::npos;
        if (r == Readiness::Exited && port_taken && attempt < kStartAttempts) continue;
        throw PeerError(std::string(what) +
                        (r == Readiness::Exited ? " ended before it answered" : " did not answer in time") +
                        "; its log:\n" + tail(said) + "\nits configuration (" + config_path + "):\n" +
                        tail(read_all(config_path)));
    }
}

// Rejects values holding CR or LF, because each value becomes part of one dnsmasq configuration
// line, where a break would start a new directive. It returns the value so it can be used inline.
std::string no_newlines(const std::string& value, const char* what) {
    if (value.find_first_of("\r\n") != std::string::npos)
        throw PeerError(std::string(what) + " must not contain a line break: " + value);
    return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ToolResult run_tool(const std::string& program, const std::vector<std::string>& args, int timeout_ms,
                    const std::string& input) {
    // Runs `program` with `args` and feeds `input` on stdin. Closing stdin lets a program that
    // reads it see its end. Starting and finishing each get up to `timeout_ms`.
    ToolResult result;
    QProcess p;
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    p.start(QString::fromStdString(program), list);
    if (!p.waitForStarted(timeout_ms)) {
        result.err = "cannot start " + program + ": " + p.errorString().toStdString();
        return result;
    }
    if (!input.empty()) p.write(input.data(), static_cast<qint64>(input.size()));
    p.closeWriteChannel();
    // A run past the timeout is killed, given two seconds to be reaped, and reported only through
    // err.
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(2000);
        result.err = program + " ran longer than " + std::to_string(timeout_ms) + " ms";
        return result;
    }
    // finished is true only for a normal exit and false for a crash. stdout and stderr are read
    // separately once the process has ended.
    result.finished = p.exitStatus() == QProcess::NormalExit;
    result.exit_code = p.exitCode();
    result.out = p.readAllStandardOutput().toStdString();
    result.err = p.readAllStandardError().toStdString();
    return result;
}

// ---------------------------------------------------------------------------------------------

DaemonProcess::DaemonProcess() : process_(std::make_unique<QProcess>()) {}

// Stopping in the destructor means no daemon outlives the object that started it.
DaemonProcess::~DaemonProcess() { stop(); }

// Stops any process this object already runs, then uses a fresh QProcess so every attempt of
// start_with_retries starts from clean state. Output and errors are merged into `output_file`, and
// stdin is the null device, so the daemon never waits on a terminal.
void DaemonProcess::start(const std::string& program, const std::vector<std::string>& args,
                          const std::string& output_file) {
    stop();
    process_ = std::make_unique<QProcess>();
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardOutputFile(QString::fromStdString(output_file));
    process_->setStandardInputFile(QProcess::nullDevice());
    // Should the test program die without its destructors, the daemon does not outlive it.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_->start(QString::fromStdString(program), list);
    // Ten seconds to get the process running; failing that, it throws with Qt's reason.
    if (!process_->waitForStarted(10000))
        throw PeerError("cannot start " + program + ": " + process_->errorString().toStdString());
}

// Returns false at once when nothing runs. Otherwise it waits up to `wait_ms` for an exit and
// reports whether the process still runs; with 0 it only checks.
bool DaemonProcess::still_running(int wait_ms) {
    if (process_->state() == QProcess::NotRunning) return false;
    return !process_->waitForFinished(wait_ms);
}

namespace {

// The children of `pid` that still run (ended, unreaped ones do not count), with their titles.
std::vector<std::pair<pid_t, std::string>> live_children(int64_t pid) {
    // Scans every process under /proc for a parent pid equal to `pid`, reading each one's stat and
    // cmdline. An entry that vanishes meanwhile reads as "" and is skipped.
    std::vector<std::pair<pid_t, std::string>> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names under /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_all(entry.path().string() + "/stat");
        // "pid (comm) state ppid ...": comm may hold blanks and brackets, so read after the last ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        int64_t ppid = 0;
        // After the last ')' come the state letter and then the parent pid.
        rest >> state >> ppid;
        if (ppid != pid || state == 'Z' || state == 'X') continue;
        std::string title = read_all(entry.path().string() + "/cmdline");
        // The part of cmdline before the first NUL, usually the program as started or the title
        // the process set for itself.
        title = title.substr(0, title.find('\0'));
        out.emplace_back(static_cast<pid_t>(std::stol(name)), title);
    }
    return out;
}

// True when `s` ends with `suffix`; an empty suffix matches any string.
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Does nothing without a process or once it has ended. Otherwise the sequence is SIGTERM, a wait,
// then SIGKILL and another wait of up to five seconds.
void DaemonProcess::stop() {
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    // The pid is read before terminate, while the process surely has one, so its children can
    // still be found.
    const int64_t pid = process_->processId();
    process_->terminate();  // SIGTERM to its pid
    // With a lingering-child suffix set, the first five seconds after SIGTERM are watched in 10 ms
    // steps rather than waited through.
    if (!lingering_child_.empty()) {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
        while (!process_->waitForFinished(10) && process_->state() != QProcess::NotRunning &&
               SteadyClock::now() < deadline) {
            const auto children = live_children(pid);
            // Once every live child's title ends with the suffix, those children and the process
            // itself get SIGKILL. An empty child list also passes all_of, so a process left with
            // no live children is killed at that point too.
            const bool only_lingering = std::all_of(children.begin(), children.end(), [&](const auto& c) {
                return ends_with(c.second, lingering_child_);
            });
            if (!only_lingering) continue;
            for (const auto& c : children) ::kill(c.first, SIGKILL);
            process_->kill();
            break;
        }
    }
    // Also reached after a kill, when the wait returns quickly. A process that ignores SIGTERM
    // gets SIGKILL after five seconds.
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

// 0 when there is no process object.
int64_t DaemonProcess::pid() const { return process_ ? process_->processId() : 0; }

// ---------------------------------------------------------------------------------------------

namespace {

const char* const kOpensslConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Quillfen Test CA
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,DNS:quillfen.test,IP:127.0.0.1
[wrong_host_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong-host.test
[ca]
default_ca = test_ca
[test_ca]
dir = CA_DIR
database = $dir/index.txt
serial = $dir/serial
new_certs_dir = $dir/issued
default_md = sha256
policy = any_name
copy_extensions = none
unique_subject = no
[any_name]
commonName = supplied
)";

// Runs openssl with run_tool's default timeout and throws with its output unless it exits normally
// with code 0. `step` says what was being made.
void openssl(const std::vector<std::string>& args, const char* step) {
    const ToolResult r = run_tool("openssl", args);
    if (!r.finished || r.exit_code != 0)
        throw PeerError(std::string("openssl could not ") + step + ": " + r.err + r.out);
}

// Every new key is a P-256 EC key written unencrypted (-nodes), so the daemons can load it without
// a passphrase.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};

// `a` followed by `b`. `a` is taken by value so that a braced list can be extended within one
// expression.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Sets up the CA folder, configuration, empty index and serial file, then a self-signed CA
// certificate valid for three days. The serial starts at eight random hex digits and the subject
// carries a token, so separate CAs never share a subject.
TestCa::TestCa() {
    const std::string dir = make_folder(dir_, "test CA");
    std::string config = kOpensslConfig;
    // Replaces the single CA_DIR placeholder (six characters) with the folder path.
    config.replace(config.find("CA_DIR"), 6, dir);
    write_all(dir + "/openssl.cnf", config);
    write_all(dir + "/index.txt", "");
    write_all(dir + "/serial", random_token().substr(0, 8) + "\n");
    fs::create_directory(dir + "/issued");
    cert_path_ = dir + "/ca.pem";
    openssl(joined({"req", "-x509", "-new"},
                   joined(kNewKey, {"-keyout", dir + "/ca.key", "-out", cert_path_, "-days", "3", "-config",
                                    dir + "/openssl.cnf", "-extensions", "ca_ext", "-subj",
                                    "/CN=Quillfen Test CA " + random_token()})),
            "make the test CA");
}

// Writes stem.pem and stem.key into `out_dir`. SelfSigned makes a certificate signed by its own
// key, not by the CA. Every other kind goes through a request that openssl ca signs with this CA.
// WrongHost uses the subject and extensions naming only wrong-host.test.
IssuedCert TestCa::issue(const std::string& out_dir, CertKind kind, const std::string& stem) const {
    const std::string dir = dir_.path().toStdString();
    const std::string config = dir + "/openssl.cnf";
    IssuedCert out{out_dir + "/" + stem + ".pem", out_dir + "/" + stem + ".key"};
    const std::string host = kind == CertKind::WrongHost ? "wrong-host.test" : "localhost";
    const std::string ext = kind == CertKind::WrongHost ? "wrong_host_ext" : "server_ext";
    if (kind == CertKind::SelfSigned) {
        openssl(joined({"req", "-x509", "-new"},
                       joined(kNewKey, {"-keyout", out.key_path, "-out", out.cert_path, "-days", "2",
                                        "-config", config, "-extensions", ext, "-subj", "/CN=" + host})),
                "make a self-signed certificate");
    } else {
        const std::string csr = out_dir + "/" + stem + ".csr";
        openssl(joined({"req", "-new"}, joined(kNewKey, {"-keyout", out.key_path, "-out", csr, "-config",
                                                         config, "-subj", "/CN=" + host})),
                "make a certificate request");
        std::vector<std::string> sign = {"ca",    "-batch",   "-notext",  "-config",       config,
                                         "-cert", cert_path_, "-keyfile", dir + "/ca.key", "-extensions",
                                         ext,     "-in",      csr,        "-out",          out.cert_path};
        // Expired gets a fixed one-day validity window long past, so it fails on time alone. Every
        // other CA-signed kind is valid for two days from now.
        if (kind == CertKind::Expired) {
            sign = joined(sign, {"-startdate", "20200101000000Z", "-enddate", "20200102000000Z"});
        } else {
            sign = joined(sign, {"-days", "2"});
        }
        openssl(sign, "sign a server certificate");
    }
    ::chmod(out.key_path.c_str(), 0600);
    return out;
}

// Uses the CA the test gave, else one made on first need. That CA is kept in own_, so later calls
// reuse it instead of making another. ca_ records which CA signed.
IssuedCert PeerTls::issue(const TestCa* given, const std::string& dir, CertKind kind) {
    if (given == nullptr && own_ == nullptr) own_ = std::make_unique<TestCa>();
    ca_ = given != nullptr ? given : own_.get();
    return ca_->issue(dir, kind);
}

// ---------------------------------------------------------------------------------------------

DnsPeer::DnsPeer(DnsConfig config) {
    // Turns the config into dnsmasq lines: local= for each zone, host-record for A records,
    // mx-host for MX with its preference, txt-record for TXT, then the extra lines verbatim. Every
    // value passes no_newlines first.
    const std::string dir = make_folder(dir_, "dnsmasq");
    const DaemonAccount account = daemon_account();
    probe_name_ = "ready-" + random_token() + ".qf-peer.invalid";

    std::string records;
    for (const auto& z : config.zones) records += "local=/" + no_newlines(z, "zone") + "/\n";
    for (const auto& h : config.hosts)
        records += "host-record=" + no_newlines(h.name, "host") + "," + no_newlines(h.ipv4, "address") + "\n";
    for (const auto& m : config.mx)
        records += "mx-host=" + no_newlines(m.domain, "MX domain") + "," + no_newlines(m.host, "MX host") +
                   "," + std::to_string(m.preference) + "\n";
    for (const auto& t : config.txt) {
        std::string quoted;
        // Quotes and backslashes in TXT text get a backslash, so the value stays one quoted
        // string: a"b is written as "a\"b".
        for (const char c : no_newlines(t.text, "TXT text")) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        records += "txt-record=" + no_newlines(t.name, "TXT name") + ",\"" + quoted + "\"\n";
    }
    for (const auto& line : config.extra_lines) records += no_newlines(line, "dnsmasq line") + "\n";
    // A record for the random probe name, so readiness is judged by an answer only this instance
    // can give.
    records += "host-record=" + probe_name_ + ",127.0.0.1\n";

    const std::string conf_path = dir + "/dnsmasq.conf";
    const std::string log_path = dir + "/dnsmasq.log";
    const std::string out_path = dir + "/dnsmasq.out";
    start_with_retries(
        "dnsmasq", process_, conf_path,
        [&] {
            port_ = pick_free_port(/*also_udp=*/true);
            // One file per port: "port=" in a file wins over the command line.
            write_all(conf_path, "port=" + std::to_string(port_) +
                                     "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
                                     "no-poll\nno-negcache\nno-round-robin\nlog-queries\n" +
                                     records);
            // The previous attempt's log is removed, so the "in use" check and queries() see only
            // this start.
            fs::remove(log_path);
            hand_over(dir, account);
            // "--pid-file=" with no value writes no pid file. --keep-in-foreground keeps the
            // started process as the daemon, so DaemonProcess can watch and stop it.
            std::vector<std::string> args = {"--conf-file=" + conf_path, "--keep-in-foreground",
                                             "--pid-file=", "--log-facility=" + log_path};
            // As root, dnsmasq is told to switch to the daemon account.
            if (account.root) {
                args.push_back("--user=" + account.user);
                args.push_back("--group=" + account.group);
            }
            process_.start("dnsmasq", args, out_path);
        },
        [&] { return dns_answers(port_, probe_name_, kProbeAnswerMs); },
        [&] { return read_all(out_path) + read_all(log_path); });
}

DnsPeer::~DnsPeer() { process_.stop(); }

std::string DnsPeer::server() const { return "127.0.0.1:" + std::to_string(port_); }

// The query log written through --log-facility. Each launch removes it, so it covers only the last
// start.
std::string DnsPeer::log() const { return read_all(dir_.path().toStdString() + "/dnsmasq.log"); }

std::vector<std::string> DnsPeer::queries() const {
    std::vector<std::string> out;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
        // "... dnsmasq[123]: query[A] name.test from 127.0.0.1"
        const size_t q = line.find(": query[");
        if (q == std::string::npos) continue;
        // 8 is the length of ": query[", so the type starts right after the '['.
        const size_t type_start = q + 8;
        const size_t type_end = line.find(']', type_start);
        const size_t from = line.rfind(" from ");
        if (type_end == std::string::npos || from == std::string::npos || from <= type_end + 2) continue;
        // The name starts two characters past ']', skipping "] ", and ends before " from ".
        const std::string name = line.substr(type_end + 2, from - type_end - 2);
        if (name == probe_name_) continue;
        out.push_back(line.substr(type_start, type_end - type_start) + " " + name);
    }
    return out;
}

// Re-reads the whole log about every 10 ms until `query`, written as "TYPE name", appears or the
// deadline passes. A match in a read that starts after the deadline is missed, but one found
// before the check still counts.
bool DnsPeer::wait_for_query(const std::string& query, int timeout_ms) const {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto seen = queries();
        if (std::find(seen.begin(), seen.end(), query) != seen.end()) return true;
        if (SteadyClock::now() > deadline) return false;
        ::usleep(10000);
    }
}

// ---------------------------------------------------------------------------------------------

BlackHoleDns::BlackHoleDns() { fd_ = udp_on_loopback(port_, "black-hole DNS"); }

BlackHoleDns::~BlackHoleDns() {
    if (fd_ >= 0) ::close(fd_);
}

std::string BlackHoleDns::server() const { return "127.0.0.1:" + std::to_string(port_); }

// Drains every datagram queued since the last call without answering, adding them to received_.
// recv on the non-blocking socket fails once the queue is empty, which ends the loop.
int BlackHoleDns::questions_received() {
    char buf[1500];
    while (::recv(fd_, buf, sizeof buf, 0) >= 0) ++received_;
    return received_;
}

// ---------------------------------------------------------------------------------------------

ScriptedDns::ScriptedDns(int rcode, std::map<std::string, int> rcode_by_name)
    : rcode_(rcode), rcode_by_name_(std::move(rcode_by_name)) {
    // The pipe is how the destructor wakes serve() to stop; it exists before the thread starts.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw PeerError("scripted DNS: no pipe");
    fd_ = udp_on_loopback(port_, "scripted DNS");
    thread_ = std::thread([this] { serve(); });
}

// One byte on the pipe makes serve() return from its poll. The thread is joined before the
// descriptors it uses are closed.
ScriptedDns::~ScriptedDns() {
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string ScriptedDns::server() const { return "127.0.0.1:" + std::to_string(port_); }

// Copied under the lock because serve() appends from its own thread.
std::vector<std::string> ScriptedDns::queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

// Blocks in poll on the socket and the wake pipe; a byte on the pipe ends the thread. On EINTR the
// loop goes on: the socket is non-blocking, so recvfrom then finds nothing and the loop polls
// again.
void ScriptedDns::serve() {
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
        if ((p[1].revents & POLLIN) != 0) return;
        unsigned char q[512];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        // Datagrams shorter than a DNS header are ignored.
        if (n < 12) continue;
        // The question: its labels, then type and class.
        std::string name;
        size_t i = 12;
        // Walks the labels up to the zero byte. A length byte of 64 or more, or a label running
        // past the datagram, stops the walk, and the packet is then dropped unless a zero byte
        // sits at that place.
        while (i < static_cast<size_t>(n) && q[i] != 0 && q[i] < 64) {
            const size_t len = q[i];
            if (i + 1 + len > static_cast<size_t>(n)) break;
            if (!name.empty()) name += '.';
            name.append(reinterpret_cast<const char*>(q + i + 1), len);
            i += 1 + len;
        }
        // Needs the zero byte plus two bytes of type and two of class. question_end points just
        // past the class.
        if (i + 5 > static_cast<size_t>(n) || q[i] != 0) continue;
        const size_t question_end = i + 5;
        // Types other than A, NS, MX and TXT are recorded as "TYPE".
        const int type = (q[i + 1] << 8) | q[i + 2];
        const char* type_name = type == 1    ? "A"
                                : type == 2  ? "NS"
                                : type == 15 ? "MX"
                                : type == 16 ? "TXT"
                                             : "TYPE";
        if (name.empty()) name = ".";  // the root, as dnsmasq logs it
        int rcode = rcode_;
        // Every matching entry overwrites rcode, so the last match in the map's sorted order wins.
        // For "x.a.test" with entries "a.test" and "test", "test" sorts later and its code
        // applies. The dot check keeps "bctest" from matching "test".
        for (const auto& [suffix, code] : rcode_by_name_) {
            if (name == suffix || (name.size() > suffix.size() && name.ends_with("." + suffix))) rcode = code;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the reply decision, so names left unanswered still appear in
            // queries().
            queries_.push_back(std::string(type_name) + " " + name);
        }
        // kNoReply sends nothing, so the asking side waits until its own timeout.
        if (rcode == kNoReply) continue;
        // The reply echoes the query up to the end of the question, keeping its ID and question.
        // Only the header flags and counts are rewritten.
        std::string reply(reinterpret_cast<const char*>(q), question_end);
        reply[2] = static_cast<char>(0x80 | (q[2] & 0x79));   // QR, the opcode and RD as asked
        reply[3] = static_cast<char>(0x80 | (rcode & 0x0f));  // RA and the code
        reply[4] = 0;                                         // one question
        reply[5] = 1;
        for (size_t k = 6; k < 12; ++k) reply[k] = 0;  // no answer, authority or extra records
        (void)!::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
}

std::string closed_dns_server() {
    // A UDP socket connected to one peer takes datagrams from that peer alone; for any other
    // sender no socket matches, and the kernel refuses the datagram as it does on a closed port.
    uint16_t port = 0;
    // A real bound UDP port, so no other process can take that number and answer on it while the
    // tests run.
    const int fd = udp_on_loopback(port, "closed DNS port");
    const sockaddr_in nobody = loopback(9);  // the discard port: nothing is sent from it here
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&nobody), sizeof nobody) != 0)
        throw PeerError(std::string("closed DNS port: cannot hold a UDP port: ") + std::strerror(errno));
    // Held for the rest of the test program on purpose.
    return "127.0.0.1:" + std::to_string(port);
}

// servfail_ and refused_ are built with response codes 2 and 5, and closed_ with a port that
// refuses datagrams. None of the three ever gives an address.
UnansweringDns::UnansweringDns()
    : servfail_(2 /* SERVFAIL */), refused_(5 /* REFUSED */), closed_(closed_dns_server()) {}

uint16_t closed_tcp_port() {
    // A TCP socket that is bound but never listens takes no connection: the kernel refuses them.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw PeerError(std::string("closed TCP port: cannot hold a TCP port: ") + std::strerror(errno));
    // Held for the rest of the test program on purpose.
    return bound_port(fd);
}

// ---------------------------------------------------------------------------------------------

Pop3Peer::Pop3Peer(Pop3Options options) : options_(std::move(options)) {
    // Builds a dovecot instance in its own folder: a passwd-file of plain passwords, a maildir per
    // user under home/, run and state folders, and a configuration rewritten on each start
    // attempt.
    const std::string dir = make_folder(dir_, "dovecot");
    const DaemonAccount account = daemon_account();
    const std::string token = random_token();

    std::string passwd;
    for (const auto& u : options_.users) {
        // Refuses empty names, names holding ':', '/', CR, LF or a blank, and passwords holding
        // ':', CR or LF. The passwd-file is one colon-separated line per user, and the name also
        // becomes a folder.
        if (u.name.find_first_of(":/\r\n ") != std::string::npos || u.name.empty() ||
            u.password.find_first_of(":\r\n") != std::string::npos)
            throw PeerError("dovecot: user name or password unusable in a passwd-file: " + u.name);
        // {PLAIN} marks the password as stored in clear, matching scheme=PLAIN in the passdb.
        passwd += u.name + ":{PLAIN}" + u.password + "\n";
        // The maildirs are made before the folder is handed over, so they get the daemon account
        // as owner too.
        for (const char* sub : {"/new", "/cur", "/tmp"}) fs::create_directories(maildir(u.name) + sub);
    }
    write_all(dir + "/passwd", passwd, 0600);
    fs::create_directories(dir + "/run");
    fs::create_directories(dir + "/state");

    std::string tls = "ssl = no\n";
    if (options_.tls) {
        // The certificate lands in the peer folder. dovecot's "<path" form reads the setting's
        // value from that file.
        const IssuedCert cert = tls_.issue(options_.ca, dir, options_.cert);
        tls = "ssl = yes\nssl_cert = <" + cert.cert_path + "\nssl_key = <" + cert.key_path + "\n";
    }

    const std::string conf_path = dir + "/dovecot.conf";
    const std::string log_path = dir + "/dovecot.log";
    const std::string out_path = dir + "/dovecot.out";
    start_with_retries(
        "dovecot", process_, conf_path,
        [&] {
            port_ = pick_free_port(false);
            // Without TLS it stays 0, and 0 is the port written for the pop3s listener.
            pop3s_port_ = 0;
            if (options_.tls) {
                // Picked again until it differs from the plain port, because two picks can return
                // the same number once the first socket is closed.
                do pop3s_port_ = pick_free_port(false);
                while (pop3s_port_ == port_);
            }
            // instance_name and the greeting carry the token, and log_path puts dovecot's log in
            // the folder where start_with_retries reads it. auth_failure_delay 0 keeps a failed
            // log-on from delaying its answer, and APOP is offered only when the options ask for
            // it.
            const std::string conf =
                "protocols = pop3\n"
                "listen = 127.0.0.1\n"
                "base_dir = " +
                dir +
                "/run\n"
                "state_dir = " +
                dir +
                "/state\n"
                "instance_name = qf-" +
                token +
                "\n"
                "log_path = " +
                log_path +
                "\n"
                "login_greeting = qf-" +
                token +
                "\n"
                "default_internal_user = " +
                account.user +
                "\n"
                "default_internal_group = " +
                account.group +
                "\n"
                "default_login_user = " +
                account.user +
                "\n"
                "first_valid_uid = 1\n"
                "first_valid_gid = 1\n" +
                tls +
                "disable_plaintext_auth = no\n"
                "auth_mechanisms = plain login" +
                std::string(options_.apop ? " apop" : "") +
                "\n"
                "auth_failure_delay = 0\n"
                "passdb {\n"
                "  driver = passwd-file\n"
                "  args = scheme=PLAIN username_format=%u " +
                dir +
                "/passwd\n"
                "}\n"
                "userdb {\n"
                "  driver = static\n"
                "  args = uid=" +
                std::to_string(account.uid) + " gid=" + std::to_string(account.gid) + " home=" + dir +
                "/home/%u\n"
                "}\n"
                "mail_location = maildir:~/Maildir\n"
                "pop3_uidl_format = %08Xu%08Xv\n"
                // No anvil penalty socket: failed log-ons must not slow the next ones by seconds.
                "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
                // Log-in processes are kept and reused instead of started for every connection.
                "service pop3-login {\n"
                "  chroot =\n"
                "  service_count = 0\n"
                "  process_min_avail = 1\n"
                "  inet_listener pop3 {\n    port = " +
                std::to_string(port_) +
                "\n  }\n"
                "  inet_listener pop3s {\n    port = " +
                std::to_string(pop3s_port_) +
                "\n  }\n"
                "}\n"
                "service auth-worker {\n  user = $default_internal_user\n}\n";
            write_all(conf_path, conf);
            fs::remove(log_path);
            hand_over(dir, account);
            // -F keeps dovecot in the foreground, so the started process is the master that
            // DaemonProcess stops.
            process_.start("dovecot", {"-F", "-c", conf_path}, out_path);
            // Children whose title ends in "/log" are the ones stop() kills outright once they are
            // the only live children.
            process_.set_lingering_child("/log");
        },
        // The greeting carries this instance's token, so a server that took the port meanwhile is
        // never mistaken for ours. The master binds every listener before any greeting is sent.
        [&] { return read_greeting(port_, kProbeAnswerMs).find("qf-" + token) != std::string::npos; },
        [&] { return read_all(out_path) + read_all(log_path); });
}

Pop3Peer::~Pop3Peer() { process_.stop(); }

// Matches the userdb home and the maildir:~/Maildir mail location in the configuration.
std::string Pop3Peer::maildir(const std::string& user) const {
    return dir_.path().toStdString() + "/home/" + user + "/Maildir";
}

std::string Pop3Peer::log() const { return read_all(dir_.path().toStdString() + "/dovecot.log"); }

// Writes into tmp/, then renames into new/, so dovecot never sees a half-written file. Names are
// 1700000000 plus a per-peer count, ten digits wide, so they sort in drop order. The first drop is
// 1700000001.M1P<pid>.qftest.
std::string Pop3Peer::drop_message(const std::string& user, const std::string& raw) {
    const std::string box = maildir(user);
    if (!fs::is_directory(box + "/new")) throw PeerError("dovecot: no mailbox for user " + user);
    // Dovecot numbers new messages in the order of their file names.
    ++dropped_;
    char name[64];
    std::snprintf(name, sizeof name, "%010d.M%dP%d.qftest", 1'700'000'000 + dropped_, dropped_,
                  static_cast<int>(::getpid()));
    const std::string tmp = box + "/tmp/" + name;
    const std::string dest = box + "/new/" + name;
    write_all(tmp, raw, 0600);
    // Handed to the daemon account so dovecot can move and delete the message when running as
    // root.
    const DaemonAccount account = daemon_account();
    hand_over(tmp, account);
    fs::rename(tmp, dest);
    return dest;
}

std::vector<std::string> Pop3Peer::mailbox(const std::string& user) const {
    const std::string box = maildir(user);
    // Dovecot may still be moving files (new/ to cur/, flags, sizes) for a session whose client
    // was just killed: a directory read during a rename can miss a file, and a file listed under
    // one name can be gone by the time it is read. A listing counts only once every listed file
    // was read and a second listing names the same paths.
    using Listing = std::map<std::string, std::pair<std::string, std::string>>;  // base -> path, bytes
    // Reads new/ and cur/, keyed by the name before ':'. A message moved from new/ to cur/ with
    // flags appended therefore keeps its key. Returns false when a listed file could not be opened
    // or listing failed.
    const auto list = [&box](Listing& files) {
        files.clear();
        std::error_code ec;
        for (const char* sub : {"/new", "/cur"}) {
            for (const auto& entry : fs::directory_iterator(box + sub, ec)) {
                const std::string name = entry.path().filename().string();
                std::ifstream in(entry.path(), std::ios::binary);
                if (!in) return false;
                std::ostringstream bytes;
                bytes << in.rdbuf();
                files[name.substr(0, name.find(':'))] = {entry.path().string(), bytes.str()};
            }
        }
        return !ec;
    };
    const auto paths_of = [](const Listing& files) {
        std::vector<std::string> paths;
        for (const auto& f : files) paths.push_back(f.second.first);
        return paths;
    };
    Listing files;
    bool complete = list(files);
    // Lists again after 5 ms, then every 20 ms, up to 100 times, about two seconds in all. If the
    // listings never settle, the last one is used anyway.
    for (int tries = 0; tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(tries == 0 ? 5 : 20));
        Listing again;
        const bool again_complete = list(again);
        const bool same = complete && again_complete && paths_of(again) == paths_of(files);
        files = std::move(again);
        complete = again_complete;
        if (same) break;
    }
    // Only contents are returned, in key order, which for dropped messages is their drop order.
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.second.second);
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The SMTP sink: keeps each accepted message as a file in a Maildir's new/, made of three
// envelope lines (X-MailFrom, X-RcptTo, X-AuthUser) and then the DATA bytes exactly as received.
// It binds port 0 itself and reports the port it got through a file, so it never races for one.
const char* const kSmtpSink = R"PY(import asyncio, email.parser, email.utils, json, os, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

with open(sys.argv[1], encoding="utf-8") as f:
    cfg = json.load(f)
maildir = cfg["maildir"]
for sub in ("tmp", "new", "cur"):
    os.makedirs(os.path.join(maildir, sub), exist_ok=True)
users = {u["name"]: u["password"] for u in cfg["users"]}
refused = set(a.lower() for a in cfg.get("refused_senders", []))
refused_from = set(a.lower() for a in cfg.get("refused_from_headers", []))
implicit = cfg.get("implicit_tls", False)
options = {"hostname": "localhost", "ident": "Quillfen test sink"}
context = None
if cfg.get("cert"):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cfg["cert"], cfg["key"])
    if not implicit:
        options.update(tls_context=context, require_starttls=True)
if users:
    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = False
        name = ""
        if isinstance(auth_data, LoginPassword):
            name = auth_data.login.decode("utf-8", "replace")
            ok = name in users and users[name] == auth_data.password.decode("utf-8", "replace")
        # handled=False: the server itself answers 235 or 535 (True would leave the client waiting).
        return AuthResult(success=ok, handled=False, auth_data=name if ok else None)
    options.update(authenticator=authenticator, auth_required=True,
                   auth_require_tls=not (implicit or cfg.get("auth_without_tls", False)))
    if cfg.get("auth_excluded"):
        options.update(auth_exclude_mechanism=cfg["auth_excluded"])

count = 0

class Sink:
    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        with open(cfg["attempts_file"], "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write(address + "\n")
        if address.lower() in refused:
            return "553 5.7.1 <%s>: Sender address rejected: not owned by user" % address
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        global count
        if refused_from:
            content = envelope.original_content
            if isinstance(content, str):
                content = content.encode("utf-8", "surrogateescape")
            header = email.parser.BytesHeaderParser().parsebytes(content)
            sender = email.utils.parseaddr(str(header.get("From", "")))[1]
            if sender.lower() in refused_from:
                return "553 5.7.1 <%s>: Sender address rejected: not owned by user" % sender
        count += 1
        name = "%08d.qfsink" % count
        head = "X-MailFrom: %s\r\nX-RcptTo: %s\r\nX-AuthUser: %s\r\n" % (
            envelope.mail_from, ", ".join(envelope.rcpt_tos),
            session.auth_data if session.authenticated else "")
        data = envelope.original_content
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        tmp = os.path.join(maildir, "tmp", name)
        with open(tmp, "wb") as out:
            out.write(head.encode("utf-8", "surrogateescape") + data)
            out.flush()
            os.fsync(out.fileno())
        os.rename(tmp, os.path.join(maildir, "new", name))
        return "250 OK"

async def serve():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Sink(), **options), host="127.0.0.1", port=0,
                                      ssl=context if implicit else None)
    port = server.sockets[0].getsockname()[1]
    with open(cfg["port_file"] + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(cfg["port_file"] + ".tmp", cfg["port_file"])
    await asyncio.Event().wait()

asyncio.run(serve())
)PY";

}  // namespace

// Writes the JSON that the sink script reads, and the script itself, then starts python3 on them.
SmtpPeer::SmtpPeer(SmtpOptions options) : options_(std::move(options)) {
    const std::string dir = make_folder(dir_, "aiosmtpd");
    const DaemonAccount account = daemon_account();
    QJsonObject cfg;
    cfg["maildir"] = QString::fromStdString(dir + "/Maildir");
    cfg["port_file"] = QString::fromStdString(dir + "/port");
    QJsonArray users;
    for (const auto& u : options_.users)
        users.append(QJsonObject{{"name", QString::fromStdString(u.name)},
                                 {"password", QString::fromStdString(u.password)}});
    cfg["users"] = users;
    cfg["attempts_file"] = QString::fromStdString(dir + "/mail_from.log");
    cfg["implicit_tls"] = options_.implicit_tls;
    cfg["auth_without_tls"] = options_.auth_without_tls;
    QJsonArray excluded;
    for (const auto& name : options_.auth_mechanisms_excluded) excluded.append(QString::fromStdString(name));
    cfg["auth_excluded"] = excluded;
    QJsonArray refused;
    for (const auto& address : options_.refused_senders) refused.append(QString::fromStdString(address));
    cfg["refused_senders"] = refused;
    QJsonArray refused_from;
    for (const auto& address : options_.refused_from_headers)
        refused_from.append(QString::fromStdString(address));
    cfg["refused_from_headers"] = refused_from;
    // A certificate is made when STARTTLS or implicit TLS is asked for, or when there are users
    // and log-on without TLS is not allowed. Whenever a certificate exists and TLS is not
    // implicit, the sink requires STARTTLS.
    if (options_.starttls || options_.implicit_tls ||
        (!options_.users.empty() && !options_.auth_without_tls)) {
        const IssuedCert cert = tls_.issue(options_.ca, dir, options_.cert);
        cfg["cert"] = QString::fromStdString(cert.cert_path);
        cfg["key"] = QString::fromStdString(cert.key_path);
    }
    // 0600 because the file holds the users' passwords.
    write_all(dir + "/sink.json", QJsonDocument(cfg).toJson().toStdString(), 0600);
    write_all(dir + "/sink.py", kSmtpSink);

    const std::string out_path = dir + "/sink.log";
    start_with_retries(
        "aiosmtpd", process_, dir + "/sink.json",
        [&] {
            // -u keeps Python's output unbuffered, so the log shows it at once when a start fails.
            std::vector<std::string> command = {"/usr/bin/python3", "-u", dir + "/sink.py",
                                                dir + "/sink.json"};
            if (account.root) {
                // Never a mail server running as root: the sink runs as the daemon account.
                hand_over(dir, account);
                // setpriv runs Python as the daemon account with no extra groups. The parent-death
                // signal is set again because changing credentials clears the one set at start.
                command.insert(command.begin(), {"--reuid=" + std::to_string(account.uid),
                                                 "--regid=" + std::to_string(account.gid), "--clear-groups",
                                                 "--pdeathsig=TERM"});
                process_.start("setpriv", command, out_path);
            } else {
                // Without root, Python is run directly.
                process_.start(command[0], {command.begin() + 1, command.end()}, out_path);
            }
        },
        [&] {
            // The script writes the port file by renaming it into place only after it listens, so
            // it is never read half-written. While the file is missing, the probe simply fails.
            const std::string port = read_all(dir + "/port");
            if (port.empty()) return false;
            port_ = static_cast<uint16_t>(std::stoi(port));
            // The port file is written once the server listens; a TLS greeting cannot be read plainly.
            if (options_.implicit_tls) return accepts_connections(port_);
            // Ready once the server's first line starts with "220 ".
            return read_greeting(port_, kProbeAnswerMs).rfind("220 ", 0) == 0;
        },
        [&] { return read_all(out_path); });
}

SmtpPeer::~SmtpPeer() { process_.stop(); }

// The merged stdout and stderr of the sink process.
std::string SmtpPeer::log() const { return read_all(dir_.path().toStdString() + "/sink.log"); }

// Each MAIL FROM address the sink saw, in order, with refused ones included.
std::vector<std::string> SmtpPeer::mail_from_attempts() const {
    std::vector<std::string> out;
    std::istringstream in(read_all(dir_.path().toStdString() + "/mail_from.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Parses each stored file back: three envelope lines in order, then the raw DATA. Names are a
// zero-padded count, so sorting them gives the order of acceptance.
std::vector<SmtpMessage> SmtpPeer::received() const {
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_.path().toStdString() + "/Maildir/new", ec))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<SmtpMessage> out;
    for (const auto& path : paths) {
        const std::string file = read_all(path);
        SmtpMessage m;
        size_t pos = 0;
        // Takes the next CR LF line. A line not starting with `name` yields "" but is still
        // consumed.
        const auto header = [&](const std::string& name) {
            const size_t end = file.find("\r\n", pos);
            std::string line = file.substr(pos, end - pos);
            pos = end == std::string::npos ? file.size() : end + 2;
            return line.rfind(name, 0) == 0 ? line.substr(name.size()) : std::string();
        };
        m.mail_from = header("X-MailFrom: ");
        std::string rcpts = header("X-RcptTo: ");
        // The sink joined recipients with ", ": "a@x, b@y" splits into "a@x" and "b@y", and an
        // empty line gives none.
        for (size_t start = 0; start < rcpts.size();) {
            size_t comma = rcpts.find(", ", start);
            if (comma == std::string::npos) comma = rcpts.size();
            m.rcpt_to.push_back(rcpts.substr(start, comma - start));
            start = comma + 2;
        }
        m.auth_user = header("X-AuthUser: ");
        m.data = file.substr(pos);
        out.push_back(std::move(m));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Serves the configured paths from memory, each body being its text repeated `repeat` times; any
// other path gets 404 with "not found". Every GET path is appended to the requests file before
// answering. With a certificate, the listening socket is wrapped in TLS. Like the SMTP sink, it
// binds port 0 and publishes the port by renaming a temporary file.
const char* const kHttpServe = R"PY(import http.server, json, os, ssl, sys

with open(sys.argv[1], encoding="utf-8") as f:
    cfg = json.load(f)
files = {f["path"]: f["text"].encode("utf-8") * f["repeat"] for f in cfg["files"]}
requests = cfg["requests_file"]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(requests, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        body = files.get(self.path)
        if body is None:
            body = b"not found"
            self.send_response(404)
        else:
            self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


server = Server(("127.0.0.1", 0), Handler)
if cfg.get("cert"):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cfg["cert"], cfg["key"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(cfg["port_file"] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(cfg["port_file"] + ".tmp", cfg["port_file"])
server.serve_forever()
)PY";

}  // namespace

HttpPeer::HttpPeer(HttpOptions options) : options_(std::move(options)) {
    const std::string dir = make_folder(dir_, "http");
    const DaemonAccount account = daemon_account();
    QJsonObject cfg;
    cfg["port_file"] = QString::fromStdString(dir + "/port");
    cfg["requests_file"] = QString::fromStdString(dir + "/requests.log");
    QJsonArray files;
    for (const HttpFile& f : options_.files)
        files.append(QJsonObject{{"path", QString::fromStdString(f.path)},
                                 {"text", QString::fromStdString(f.text)},
                                 {"repeat", static_cast<qint64>(f.repeat)}});
    cfg["files"] = files;
    if (options_.tls) {
        const IssuedCert cert = tls_.issue(options_.ca, dir, options_.cert);
        cfg["cert"] = QString::fromStdString(cert.cert_path);
        cfg["key"] = QString::fromStdString(cert.key_path);
    }
    write_all(dir + "/serve.json", QJsonDocument(cfg).toJson().toStdString(), 0600);
    write_all(dir + "/serve.py", kHttpServe);
    // Made beforehand and writable by anyone, so the server can append whichever account it runs
    // as, and requests() reads "" until the first request.
    write_all(dir + "/requests.log", "", 0666);

    const std::string out_path = dir + "/serve.log";
    start_with_retries(
        "http.server", process_, dir + "/serve.json",
        [&] {
            std::vector<std::string> command = {"/usr/bin/python3", "-u", dir + "/serve.py",
                                                dir + "/serve.json"};
            if (account.root) {
                hand_over(dir, account);
                command.insert(command.begin(), {"--reuid=" + std::to_string(account.uid),
                                                 "--regid=" + std::to_string(account.gid), "--clear-groups",
                                                 "--pdeathsig=TERM"});
                process_.start("setpriv", command, out_path);
            } else {
                process_.start(command[0], {command.begin() + 1, command.end()}, out_path);
            }
        },
        [&] {
            // With TLS or without, a completed connect counts as ready; no bytes are exchanged,
            // since a TLS server cannot be read plainly.
            const std::string port = read_all(dir + "/port");
            if (port.empty()) return false;
            port_ = static_cast<uint16_t>(std::stoi(port));
            return accepts_connections(port_);
        },
        [&] { return read_all(out_path); });
}

HttpPeer::~HttpPeer() { process_.stop(); }

std::string HttpPeer::log() const { return read_all(dir_.path().toStdString() + "/serve.log"); }

// Each requested path in order, with repeats and paths answered 404 included.
std::vector<std::string> HttpPeer::requests() const {
    std::vector<std::string> out;
    std::istringstream in(read_all(dir_.path().toStdString() + "/requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace qf::test
