#include "platform/examination_mark.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/bounded_read.h"
#include "platform/durable_file.h"
#include "platform/files.h"

namespace qf {

namespace {

// The start-up knows the file as one of the program's own.
constexpr bool is_listed_file(std::string_view name) {
    for (const std::string_view listed : kSpamFolderFileNames)
        if (listed == name) return true;
    return false;
}
static_assert(is_listed_file(kExaminationMarkFileName));

// The record: a state line of a fixed length at the start (the state, a blank and the signal
// number in three digits), the message of that state, the messages carried, and an end line.
// Behind it, NULs blank what a longer record before it left.
constexpr char kIdle = '-';
constexpr char kExamining = 'E';
constexpr char kCrashed = 'C';
constexpr size_t kStateBytes = 5;
constexpr std::string_view kMessageTag = "examining";
constexpr std::string_view kCarriedTag = "carried";
constexpr std::string_view kEndLine = "end";
// More than a whole record can take (the carried messages and their names are bounded).
constexpr size_t kReadCap = 64 * 1024;

// ---- the crash signals ------------------------------------------------------------------------

// What the handler needs, in storage it may read: the open mark, the thread that examines, and
// how many deliveries of window events were under way on that thread when its examination began
// and are now.
std::atomic<int> g_mark_fd{-1};
std::atomic<pid_t> g_examining_thread{0};
std::atomic<int> g_deliveries_at_begin{0};
std::atomic<int> g_deliveries_now{0};

// Deliveries of window events under way on this thread (read outside the handler only).
thread_local int t_deliveries = 0;

constexpr std::array<int, 4> kCrashSignals = {SIGSEGV, SIGILL, SIGFPE, SIGABRT};
std::array<struct sigaction, kCrashSignals.size()> g_previous{};

// Room for the handler when the examining thread's own stack is what overflowed.
constexpr size_t kSignalStackBytes = 64 * 1024;

pid_t current_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether the calling thread examines now (a system call only while some thread does).
bool on_examining_thread() {
    const pid_t examining = g_examining_thread.load();
    return examining != 0 && examining == current_thread();
}

void fill_state(char* out, char state, int signal) {
    out[0] = state;
    out[1] = ' ';
    const int n = signal < 0 ? 0 : signal % 1000;
    out[2] = static_cast<char>('0' + n / 100);
    out[3] = static_cast<char>('0' + n / 10 % 10);
    out[4] = static_cast<char>('0' + n % 10);
}

void on_crash_signal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    const int fd = g_mark_fd.load();
    const pid_t examining = g_examining_thread.load();
    if (fd >= 0 && examining != 0 && examining == current_thread()) {
        g_examining_thread.store(0);
        // A crash in a window handler that a delivery inside the examination ran ends the
        // examination as its end would, without blame.
        const bool delivering = g_deliveries_now.load() > g_deliveries_at_begin.load();
        char state[kStateBytes];
        fill_state(state, delivering ? kIdle : kCrashed, delivering ? 0 : sig);
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, state, kStateBytes, 0);
    }
    // Then the end the signal would have had: the action before ours, for a fault when its
    // instruction runs again, for a signal raised or sent when it comes again (it is blocked in
    // here, so it waits until the handler returns).
    for (size_t i = 0; i < kCrashSignals.size(); ++i)
        if (kCrashSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
    errno = saved_errno;
}

void install_crash_handler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction ours {};
    ours.sa_sigaction = on_crash_signal;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < kCrashSignals.size(); ++i) ::sigaction(kCrashSignals[i], &ours, &g_previous[i]);
}

// The examining thread gets a stack of its own for the handler, unless it has one.
void ensure_signal_stack() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    stack_t stack{};
    stack.ss_sp = new char[kSignalStackBytes];  // kept for the thread's life
    stack.ss_size = kSignalStackBytes;
    ::sigaltstack(&stack, nullptr);
}

// ---- the record -----------------------------------------------------------------------------

std::string field(std::string_view name) {
    std::string out(name.substr(0, ExaminationMark::kMaxNameBytes));
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

void add_line(std::string& out, std::string_view tag, const MarkedMessage& m) {
    out += tag;
    out += '\t';
    out += field(m.mailbox);
    out += '\t';
    out += field(m.server_id);
    out += '\n';
}

// "TAG\tMAILBOX\tID" -> the message; false for any other line.
bool parse_line(std::string_view line, std::string_view tag, MarkedMessage& out) {
    if (!line.starts_with(tag) || line.size() <= tag.size() || line[tag.size()] != '\t') return false;
    line.remove_prefix(tag.size() + 1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) return false;
    out.mailbox = std::string(line.substr(0, tab));
    out.server_id = std::string(line.substr(tab + 1));
    return true;
}

bool pwrite_all(int fd, const char* data, size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

}  // namespace

MarkedMessage kept_form(const MarkedMessage& message) {
    return {field(message.mailbox), field(message.server_id)};
}

std::string mark_record_text(char state, int signal, const MarkedMessage& message,
                             const std::vector<MarkedMessage>& carried) {
    std::string out(kStateBytes, ' ');
    fill_state(out.data(), state, signal);
    out += '\n';
    add_line(out, kMessageTag, message);
    for (const MarkedMessage& m : carried) add_line(out, kCarriedTag, m);
    out += kEndLine;
    out += '\n';
    return out;
}

MarkLeft read_mark_text(std::string_view text) {
    MarkLeft left;
    text = text.substr(0, text.find('\0'));
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        if (lf == std::string_view::npos) return left;  // no end line: not a whole record
        lines.push_back(text.substr(0, lf));
        text.remove_prefix(lf + 1);
        if (lines.back() == kEndLine) break;
    }
    if (lines.size() < 3 || lines.back() != kEndLine) return left;
    const std::string_view state = lines[0];
    if (state.size() != kStateBytes || state[1] != ' ') return left;
    int signal = 0;
    for (size_t i = 2; i < kStateBytes; ++i) {
        if (state[i] < '0' || state[i] > '9') return left;
        signal = signal * 10 + (state[i] - '0');
    }
    MarkLeft read;
    if (!parse_line(lines[1], kMessageTag, read.message)) return left;
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        MarkedMessage m;
        if (!parse_line(lines[i], kCarriedTag, m)) return left;
        if (read.carried.size() < ExaminationMark::kMaxCarried) read.carried.push_back(std::move(m));
    }
    switch (state[0]) {
        case kIdle:
            read.state = MarkLeft::State::idle;
            break;
        case kExamining:
            read.state = MarkLeft::State::examining;
            break;
        case kCrashed:
            read.state = MarkLeft::State::crashed;
            read.signal = signal;
            break;
        default:
            return left;
    }
    return read;
}

namespace {

// Opens the mark's file under `path` as one of the program's own (a second name of the user's file,
// a snapshot or a backup link, is cut off first, as for the program's other files), and gives what
// the file is (`st`), so that a later look at the name tells whether it still stands for this file
// alone. -1 when it cannot be had, with `error` saying why.
int open_mark_file(const std::string& path, std::string& error, FileNote* note, struct stat& st) {
    const int fd = open_own_file_to_append(path, O_RDWR | O_CREAT, error, nullptr, note);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0) {
        error = std::string("cannot look at it: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ExaminationMark::~ExaminationMark() { close(); }

bool ExaminationMark::open(const std::string& path, std::string& error, FileNote* note) {
    close();
    struct stat st {};
    const int fd = open_mark_file(path, error, note, st);
    if (fd < 0) return false;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    std::string text;
    std::string why;
    // A file that cannot be read says nothing of the last run; the first record blanks what the
    // cap covers of it.
    const bool read = read_open_file(fd, kReadCap, text, why);
    fd_ = fd;
    path_ = path;
    left_ = read ? read_mark_text(text) : MarkLeft{};
    carried_ = left_.carried;
    written_ = read ? text.size() : kReadCap;
    return true;
}

void ExaminationMark::close() {
    if (fd_ < 0) return;
    end();
    if (fd_ >= 0) {
        if (g_mark_fd.load() == fd_) g_mark_fd.store(-1);
        ::close(fd_);
    }
    fd_ = -1;
    path_.clear();
    left_ = {};
    carried_.clear();
    examined_ = {};
    written_ = 0;
}

// Called only between examinations (the crash handler then writes nothing), so the descriptor may
// change under it.
ExaminationMark::Named ExaminationMark::keep_named() {
    if (still_named_alone(path_, dev_, ino_)) return Named::as_held;
    // The descriptor held goes first: the opener would take it for another holder of the file and
    // leave the other name.
    if (g_mark_fd.load() == fd_) g_mark_fd.store(-1);
    ::close(fd_);
    std::string error;
    FileNote note;
    struct stat st {};
    fd_ = open_mark_file(path_, error, &note, st);
    if (note.kind != FileNote::Kind::none) note_ = std::move(note);
    if (fd_ < 0) {
        loss_ = error;
        return Named::lost;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    // The copy a cut made holds what the file held; a file put in the name's place holds what it
    // holds. The next record blanks it behind itself, as far as a read of the mark goes.
    written_ = std::min(static_cast<size_t>(st.st_size), kReadCap);
    return Named::afresh;
}

bool ExaminationMark::write_record(char state, const MarkedMessage& message) {
    if (fd_ < 0 || keep_named() == Named::lost) return false;
    return write_whole(state, message);
}

bool ExaminationMark::write_whole(char state, const MarkedMessage& message) {
    std::string record = mark_record_text(state, 0, message, carried_);
    const size_t length = record.size();
    // What a longer record before left behind this one is blanked in the same write.
    if (written_ > length) record.append(written_ - length, '\0');
    if (!pwrite_all(fd_, record.data(), record.size(), 0)) return false;
    written_ = length;
    return true;
}

void ExaminationMark::carry(std::vector<MarkedMessage> messages) {
    if (messages.size() > kMaxCarried) messages.erase(messages.begin(), messages.end() - kMaxCarried);
    carried_ = std::move(messages);
    end();
    write_record(kIdle, {});
}

void ExaminationMark::begin(const MarkedMessage& message) {
    if (fd_ < 0) return;
    end();
    install_crash_handler();
    ensure_signal_stack();
    if (!write_record(kExamining, message)) return;
    examined_ = message;
    examining_ = true;
    g_mark_fd.store(fd_);
    g_deliveries_at_begin.store(t_deliveries);
    g_deliveries_now.store(t_deliveries);
    g_examining_thread.store(current_thread());
}

void ExaminationMark::end() {
    if (!examining_) return;
    examining_ = false;
    g_examining_thread.store(0);
    switch (keep_named()) {
        case Named::as_held: {
            char state[kStateBytes];
            fill_state(state, kIdle, 0);
            pwrite_all(fd_, state, kStateBytes, 0);
            break;
        }
        case Named::afresh:
            // The file under the name may hold anything by now: the whole record goes in.
            write_whole(kIdle, examined_);
            break;
        case Named::lost:
            break;
    }
}

WindowEventDelivery::WindowEventDelivery() {
    ++t_deliveries;
    if (on_examining_thread()) g_deliveries_now.store(t_deliveries);
}

WindowEventDelivery::~WindowEventDelivery() {
    --t_deliveries;
    if (on_examining_thread()) g_deliveries_now.store(t_deliveries);
}

}  // namespace qf
