#include "platform/services.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <ctime>
#include <random>
#include <thread>

#include "platform/coarse_clock.h"
#include "platform/examination_mark.h"

namespace qf {

double SystemClock::timer() {
    const auto now_tp = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now_tp);
    if (t != last_second_) {
        std::tm local{};
        localtime_r(&t, &local);
        last_second_ = t;
        last_second_of_day_ = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    }
    const auto since_epoch = now_tp.time_since_epoch();
    const double frac = std::chrono::duration<double>(
                            since_epoch - std::chrono::duration_cast<std::chrono::seconds>(since_epoch))
                            .count();
    return last_second_of_day_ + frac;
}

std::chrono::system_clock::time_point SystemClock::now() { return std::chrono::system_clock::now(); }

void SystemClock::sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void EventPump::wait_turn(Clock& clock, int ms, const std::function<bool()>&) {
    clock.sleep_ms(ms);
    deliver_pending();
}

std::chrono::steady_clock::time_point QtEventPump::monotonic_now() const {
    // The phrase tables ask for the time thousands of times per message; the coarse clock's steps
    // of a few milliseconds are far below what the window needs.
    return monotonic_ ? monotonic_() : coarse_steady_now();
}

void QtEventPump::deliver_pending() {
    delivered_ = true;
    last_delivery_ = monotonic_now();
    // What the window's handlers do is none of a message being examined meanwhile.
    const WindowEventDelivery delivery;
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

void QtEventPump::deliver_if_due() {
    const auto interval = std::chrono::milliseconds(kDeliveryIntervalMs);
    if (delivered_ && monotonic_now() - last_delivery_ < interval) return;
    deliver_pending();
}

void QtEventPump::wait_turn(Clock& clock, int ms, const std::function<bool()>& answered) {
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    if (!wake_on_events_ || QCoreApplication::instance() == nullptr || dispatcher == nullptr) {
        EventPump::wait_turn(clock, ms, answered);
        return;
    }
    const WindowEventDelivery delivery;
    // Most answers are in already, posted as events: they are delivered without asking the
    // dispatcher to look at its sockets, timers and wake-ups (system calls each time), and the
    // turn ends there. The window's input still gets a delivery once the interval is over.
    QCoreApplication::sendPostedEvents();
    if (answered()) {
        deliver_if_due();
        return;
    }
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    // Others are on the socket: one delivery without waiting brings them, and the turn ends
    // without a timer of its own. (What reading the socket posts is delivered at once, without a
    // second round of the dispatcher.)
    dispatcher->processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
    if (answered()) {
        delivered_ = true;
        last_delivery_ = monotonic_now();
        return;
    }
    // The turn's end is a timer event of its own, so the dispatcher's wait below always ends by
    // then; every other event that arrives earlier is delivered at once.
    bool turn_over = false;
    QTimer end_of_turn;
    end_of_turn.setSingleShot(true);
    end_of_turn.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end_of_turn, &QTimer::timeout, [&turn_over] { turn_over = true; });
    end_of_turn.start(ms);
    while (!turn_over && !answered() && !deadline.hasExpired()) {
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents();
    }
    delivered_ = true;
    last_delivery_ = monotonic_now();
}

SystemRandom::SystemRandom() {
    std::random_device rd;
    state_ = (static_cast<uint64_t>(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ULL;
}

double SystemRandom::next() {
    // splitmix64: plenty for filler letters and install numbers, and cheap.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace qf
