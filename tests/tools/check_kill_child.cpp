// A test-only program: one check of the mailboxes in a process of its own, so that the kill test
// can end it with SIGKILL at any moment. Arguments: the settings file, the spam folder, and the
// event delivery at which the program kills itself (0: never; "after-delete": the first delivery
// after a deletion the server accepted, so before the session's QUIT). It prints "ready" before
// the check starts and "deliveries N" when the check ended by itself.
#include <signal.h>

#include <QCoreApplication>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "core/program_state.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/check_rig.h"
#include "mailcheck/pop3_requests.h"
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::cerr << "usage: check_kill_child SETTINGS SPAM_FOLDER KILL_AT\n";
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
    cycle.set_scorer(qf::test::subject_scorer);
    std::cout << "ready" << std::endl;
    cycle.check_mail();
    std::cout << "deliveries " << pump.count << std::endl;
    return 0;
}
