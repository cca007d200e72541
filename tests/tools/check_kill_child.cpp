// A test-only program: one check of the mailboxes in a process of its own, so that the kill test
// can end it with SIGKILL at any moment. Arguments: the settings file, the spam folder, the point at
// which the program kills itself, and optionally a scores file. It prints "ready" before the check
// starts and, when the check ended by itself, "deliveries N" and "record-writes N" (the writes to
// index2.txt that held a spam record). The kill points:
// - a number: the event delivery at which it kills itself (0: never);
// - "after-delete": the first delivery after a deletion the server accepted, so before QUIT;
// - "record-write:K:CUT": inside the K-th write to index2.txt that holds a spam record (a batch's
//   records), of which only the bytes before CUT reach the file, as when a kill ends a write part
//   way. CUT is a byte count from the start of that write (taken modulo its length), "sN" is N
//   bytes into the last spam record of the write, "eN" N bytes before that record's end.
//
// Without a scores file the check judges by the subject ("SPAM" in it is spam). With one, the
// check runs as the program runs it for an English-speaking user: the program's scoring chain with
// every table, the network rules off, and the crash trace on. Each message scored appends a line
// "<server id> TAB <points> TAB <FNV-1a of the message's bytes, hex>" to the scores file, in one
// write and before anything of the message is recorded, so that the test can tell which messages
// were scored, how, and which message each was.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "core/message_id.h"
#include "core/program_state.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/check_rig.h"
#include "mailcheck/pop3_requests.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"
#include "platform/secrets.h"
#include "platform/services.h"
#include "platform/settings_store.h"

namespace {

// The program's pump, counting its deliveries and wait turns; at the chosen one the process ends
// as abruptly as a power cut would end it.
class KillingPump final : public qf::EventPump {
  public:
    explicit KillingPump(long kill_at) : kill_at_(kill_at) {}
    const qf::Main* after_delete = nullptr;  // set: kill once this one's deletion was accepted
    void deliver_pending() override {
        tick();
        inner_.deliver_pending();
    }
    void wait_turn(qf::Clock& clock, int ms, const std::function<bool()>& answered) override {
        tick();
        inner_.wait_turn(clock, ms, answered);
    }
    long count = 0;

  private:
    void tick() {
        if (++count == kill_at_) ::raise(SIGKILL);
        if (after_delete != nullptr && after_delete->pop3.delete_status == "success") ::raise(SIGKILL);
    }
    qf::QtEventPump inner_{true};
    long kill_at_;
};

// The kill inside a record write. The program's own code is linked with its calls of write()
// going through __wrap_write (see tests/CMakeLists.txt); every other write passes on unchanged.
struct RecordWriteKill {
    std::string index_path;  // writes to this file are looked at
    long at = 0;             // the write to cut (0: none)
    enum class From { write_start, record_start, record_end } from = From::write_start;
    long long cut = 0;
    std::atomic<long> seen{0};  // writes of spam records so far
};
RecordWriteKill record_write_kill;

bool is_index(int fd) {
    struct stat written {};
    struct stat index {};
    return ::fstat(fd, &written) == 0 && ::stat(record_write_kill.index_path.c_str(), &index) == 0 &&
           written.st_dev == index.st_dev && written.st_ino == index.st_ino;
}

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* buf, size_t count);

extern "C" ssize_t __wrap_write(int fd, const void* buf, size_t count) {
    RecordWriteKill& k = record_write_kill;
    const std::string_view data(static_cast<const char*>(buf), count);
    constexpr std::string_view kMarker = "qfstartmsg\r\n";
    if (k.index_path.empty() || data.find(kMarker) == std::string_view::npos || !is_index(fd))
        return __real_write(fd, buf, count);
    if (++k.seen != k.at) return __real_write(fd, buf, count);
    size_t last = data.rfind(std::string("\n").append(kMarker));
    last = last == std::string_view::npos ? 0 : last + 1;
    size_t record_end = last;  // after the record's six lines
    for (int line = 0; line < 6 && record_end < count; ++line) {
        const size_t lf = data.find('\n', record_end);
        record_end = lf == std::string_view::npos ? count : lf + 1;
    }
    size_t keep = 0;
    switch (k.from) {
        case RecordWriteKill::From::write_start:
            keep = static_cast<size_t>(k.cut) % count;
            break;
        case RecordWriteKill::From::record_start:
            keep = std::min(count, last + static_cast<size_t>(k.cut));
            break;
        case RecordWriteKill::From::record_end:
            keep = record_end - std::min(record_end - last, static_cast<size_t>(k.cut));
            break;
    }
    for (size_t done = 0; done < keep;) {
        const ssize_t n = __real_write(fd, data.data() + done, keep - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::raise(SIGKILL);
    return -1;
}

namespace {

uint64_t fnv1a(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: check_kill_child SETTINGS SPAM_FOLDER KILL_AT [SCORES_FILE]\n";
        return 2;
    }
    qf::SystemClock clock;
    const std::string kill_point = argv[3];
    const bool after_delete = kill_point == "after-delete";
    const bool in_record_write = kill_point.starts_with("record-write:");
    record_write_kill.index_path = std::string(argv[2]) + "/index2.txt";
    if (in_record_write) {
        // record-write:K:CUT
        const std::string rest = kill_point.substr(13);
        const size_t colon = rest.find(':');
        if (colon == std::string::npos || colon + 1 >= rest.size()) {
            std::cerr << "bad kill point: " << kill_point << "\n";
            return 2;
        }
        record_write_kill.at = std::atol(rest.substr(0, colon).c_str());
        std::string cut = rest.substr(colon + 1);
        if (cut[0] == 's' || cut[0] == 'e') {
            record_write_kill.from =
                cut[0] == 's' ? RecordWriteKill::From::record_start : RecordWriteKill::From::record_end;
            cut.erase(0, 1);
        }
        record_write_kill.cut = std::atoll(cut.c_str());
    }
    KillingPump pump(after_delete || in_record_write ? 0 : std::atol(argv[3]));
    qf::SystemRandom random;
    qf::Services services{clock, pump, random};
    qf::Main m(services);
    if (after_delete) pump.after_delete = &m;
    m.settings.spam_bin = argv[2];
    m.settings.spam_threshold = 1450;
    m.settings.report_time = "8:00 AM";
    qf::SettingsStore store(argv[1]);
    qf::Secrets secrets(nullptr, [](const std::string&) {});
    m.store = &store;
    m.secrets = &secrets;
    m.components.popmsg = std::make_shared<qf::MessageParser>();
    qf::create_popmain(m);

    qf::test::FakeCheckViews views;
    qf::CheckCycle cycle(m, views.views());
    int scores = -1;
    if (argc == 5) {
        scores = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (scores < 0) {
            std::perror(argv[4]);
            return 2;
        }
        m.us_or_aus = 1;
        m.settings.use_blacklist = false;
        m.settings.lookup_urls = false;
        m.settings.debug_log = 0;
        m.info.debug_log_path = std::string(argv[2]) + "/log.txt";
        m.schedule.trace_enabled = true;
        cycle.set_scorer([scores](qf::Main& mm, qf::ScoringContext& ctx) {
            qf::run_scoring_chain(mm, ctx);
            char hash[17];
            std::snprintf(hash, sizeof hash, "%016llx",
                          static_cast<unsigned long long>(fnv1a(mm.message.message_raw)));
            const std::string line = std::string(qf::server_id_of(mm.message.message_id)) + "\t" +
                                     std::to_string(mm.message.spam_index) + "\t" + hash + "\n";
            if (::write(scores, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
        });
    } else {
        cycle.set_scorer(qf::test::subject_scorer);
    }
    std::cout << "ready" << std::endl;
    cycle.check_mail();
    std::cout << "deliveries " << pump.count << std::endl;
    std::cout << "record-writes " << record_write_kill.seen.load() << std::endl;
    return 0;
}
