// A test-only program: one check of the mailboxes in a process of its own, so that the kill test
// can end it with SIGKILL at any moment. Arguments: the settings file, the spam folder, the event
// delivery at which the program kills itself (0: never; "after-delete": the first delivery after a
// deletion the server accepted, so before the session's QUIT), and optionally a scores file. It
// prints "ready" before the check starts and "deliveries N" when the check ended by itself.
//
// Without a scores file the check judges by the subject ("SPAM" in it is spam). With one, the
// check runs as the program runs it for an English-speaking user: the program's scoring chain with
// every table, the network rules off, and the crash trace on. Each message scored appends a line
// "<server id> TAB <points> TAB <FNV-1a of the message's bytes, hex>" to the scores file, in one
// write and before anything of the message is recorded, so that the test can tell which messages
// were scored, how, and which message each was.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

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
    const bool after_delete = std::string(argv[3]) == "after-delete";
    KillingPump pump(after_delete ? 0 : std::atol(argv[3]));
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
    return 0;
}
