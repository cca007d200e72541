#include "mailcheck/check_cycle.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/account_profile.h"
#include "core/log_writer.h"
#include "core/message_id.h"
#include "core/program_state.h"
#include "core/setup_services.h"
#include "core/spam_list_view.h"
#include "core/user_notices.h"
#include "mailcheck/archive_file.h"
#include "mailcheck/failed_checks.h"
#include "mailcheck/message_index.h"
#include "mailcheck/new_mail_sound.h"
#include "mailcheck/pop3_requests.h"
#include "mailcheck/progress_view.h"
#include "mailcheck/prune.h"
#include "mailcheck/report_row.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/settings_store.h"
#include "platform/text_number.h"
#include "rules/phrases/builtin_tables.h"
#include "scoring/check_lookup.h"
#include "scoring/known_lists.h"
#include "scoring/point_model.h"

namespace qf {

namespace {

constexpr int kNoNewMessagesMs = 200;

// Where no main window is given, a failed log-on shows no box.
struct NoPrompt final : ConnectionErrorPrompt {
    void show_connection_error(const std::string&) override {}
    void show_main_window() override {}
};

// The progress window says what became of the log-on before the box about its failure opens,
// instead of "Connecting to server..." under it.
class ProgressFollowingPrompt final : public ConnectionErrorPrompt {
  public:
    ProgressFollowingPrompt(ConnectionErrorPrompt& prompt, ProgressView* progress)
        : prompt_(prompt), progress_(progress) {}
    void show_connection_error(const std::string& text) override {
        if (progress_ != nullptr) progress_->set_label_caption(kProgressConnectFailedCaption);
        prompt_.show_connection_error(text);
    }
    void show_main_window() override { prompt_.show_main_window(); }

  private:
    ConnectionErrorPrompt& prompt_;
    ProgressView* progress_;
};

// The spam list as pruning sees it: rows are found by their exact id.
class ExactRows final : public SpamListRows {
  public:
    explicit ExactRows(SpamListView* list) : list_(list) {}
    bool remove_row(const std::string& message_id) override {
        if (list_ == nullptr) return false;
        const int row = find_row(*list_, message_id);
        if (row < 0) return false;
        list_->remove_row(row);
        return true;
    }

  private:
    SpamListView* list_;
};

// Why the session was lost, in words: the client's own reason, or that the server stopped
// answering, or else the latest error the client told.
std::string session_loss_detail(const Main& m) {
    if (m.components.popmain) {
        std::string reason = m.components.popmain->lost_reason();
        if (!reason.empty()) return reason;
    }
    if (m.pop3.session_stalled) return "the server stopped answering";
    return m.pop3.pop_error_text;
}

// The date and time in the system's short forms, for the log line that opens an account.
std::string short_date_time(std::chrono::system_clock::time_point t) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secs);
    const QLocale locale = QLocale::system();
    return (locale.toString(local.date(), QLocale::ShortFormat) + " " +
            locale.toString(local.time(), QLocale::ShortFormat))
        .toStdString();
}

// The mark's file could not be had (opened, or opened again under its name): the run goes on
// without it.
void log_mark_unavailable(Main& m, const std::string& what, const std::string& why) {
    write_log(m, "Error - could not open " + what + ": " + why +
                     " - a message whose examination crashes Quillfen is examined again after the crash");
}

// What the mark found as it looked at its name before a change: a second name cut off (a line for
// the log), one that could not be (told), or its file no longer to be had under the name.
void pass_on_mark_news(Main& m, ExaminationMark& mark) {
    pass_on_file_note(m, mark.take_note());
    const std::string loss = mark.take_loss();
    if (!loss.empty()) log_mark_unavailable(m, mark.path() + " again", loss);
}

// The examination of one message, between the mark's "examining" and its "idle": ended whichever
// way the examination leaves (recorded, the session lost, an error).
class ExaminationScope {
  public:
    ExaminationScope(Main& m, ExaminationMark& mark, const MarkedMessage* message)
        : m_(m), mark_(mark), on_(message != nullptr) {
        if (!on_) return;
        mark_.begin(*message);
        pass_on_mark_news(m_, mark_);
    }
    ~ExaminationScope() {
        if (!on_) return;
        mark_.end();
        pass_on_mark_news(m_, mark_);
    }
    ExaminationScope(const ExaminationScope&) = delete;
    ExaminationScope& operator=(const ExaminationScope&) = delete;

  private:
    Main& m_;
    ExaminationMark& mark_;
    bool on_;
};

// What the user is told of messages recorded without examination because examining them had
// crashed the program: the reason of the account's check, and the notice after the check.
std::string set_aside_reason(const std::vector<std::string>& server_ids) {
    std::string ids;
    for (const std::string& id : server_ids) ids += (ids.empty() ? "" : ", ") + id;
    if (server_ids.size() == 1)
        return "a message was left on the server unexamined, as examining it had made Quillfen crash (server "
               "id " +
               ids + ")";
    return std::to_string(server_ids.size()) +
           " messages were left on the server unexamined, as examining them had made Quillfen crash (server "
           "ids " +
           ids + ")";
}

}  // namespace

struct CheckCycle::Pass {
    bool clean_arrived = false;
    bool account_found = false;
    bool balloon_shown = false;
    bool cancelled = false;
    bool index_loaded = false;
    struct SetAside {
        std::string mail_profile;
        std::string server_id;
    };
    std::vector<SetAside> set_aside;  // recorded without examination in this pass
};

CheckCycle::CheckCycle(Main& m, CheckViews views)
    : m_(m), views_(views), scorer_([this](Main& mm, ScoringContext& ctx) {
          // A cancel given while a look-up of the chain waits ends that wait.
          ctx.cancelled = [this] { return cancelled(); };
          run_scoring_chain(mm, ctx);
      }) {}

bool CheckCycle::cancelled() const {
    return views_.progress != nullptr && views_.progress->cancel_state() == kCancelYes;
}

void CheckCycle::cancel_check() {
    if (views_.progress != nullptr) views_.progress->set_cancel_state(kCancelYes);
}

void CheckCycle::deliver_pending() { m_.services.events.deliver_pending(); }

void CheckCycle::prune_mail() {
    ExactRows rows(views_.spam_list);
    qf::prune_mail(m_, rows);
}

void CheckCycle::check_mail() {
    if (running_) {
        write_log(m_, "Check request ignored - a check is already running");
        return;
    }
    running_ = true;
    archive_names_.reset();  // read afresh at the check's first archive
    open_mark();
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running_};
    // The user's lists are read once for the whole check: a user may keep thousands of entries.
    const KnownListsScope known_lists(m_, &builtin_body_parts());

    Pass pass;
    start_pass();
    // A cancel that came while an account had no message to look at stops the check before the
    // next account as well.
    for (int slot = kFirstSlot; slot <= kLastSlot && !pass.cancelled && !cancelled(); ++slot) {
        m_.account.profile_index = static_cast<int16_t>(slot);
        check_account(slot, pass);
    }
    end_pass(pass);
}

void CheckCycle::start_pass() {
    if (views_.progress != nullptr) {
        views_.progress->set_cancel_state(kCancelNo);
        if (views_.window != nullptr) {
            if (const auto place = views_.window->front_main_window()) views_.progress->show_over(*place);
        }
    }
    m_.schedule.messages_on_server = 0;
    start_check_lookups(m_);
    if (views_.tray != nullptr)
        views_.tray->set_tray_icon(TrayPicture::checking,
                                   m_.schedule.tray_tip_prefix + "Checking for new messages");
}

void CheckCycle::check_account(int slot, Pass& pass) {
    if (m_.store == nullptr) return;
    const AccountProfile profile = read_account_profile(*m_.store, m_.secrets, slot);
    if (profile.mail_profile == "0") {
        // An account taken away has no check to fail.
        if (m_.schedule.failed_checks.erase(static_cast<int16_t>(slot)) != 0) show_failed_checks();
        return;
    }

    CurrentAccount& a = m_.account;
    a.mail_profile = profile.mail_profile;
    a.users_email = profile.users_email;
    a.pop_server = profile.pop_server;
    a.pop_account = profile.pop_account;
    a.pop_password = profile.pop_password;
    a.pop_secure = profile.pop_secure;
    a.pop_ssl = profile.pop_ssl;
    a.pop_port = val_long(profile.pop_port) == 0 ? std::to_string(kDefaultPopPort) : profile.pop_port;
    const std::string section = profile_section(slot);

    if (views_.progress != nullptr) {
        views_.progress->set_frame_caption("Checking " + a.mail_profile);
        views_.progress->set_label_caption("Connecting to server...");
    }
    deliver_pending();
    write_log(m_, "");
    write_log(m_, short_date_time(m_.services.clock.now()));
    write_log(m_, "Profile: " + a.mail_profile);

    // The session is ended with QUIT whatever happens once the log-on was asked for: an error
    // that leaves the account's check must not leave the server to undo the deletions made.
    bool connected = false;
    AccountEnd end = AccountEnd::completed;
    std::string failure;  // why this account's check failed, in words; "" when it did not
    const size_t set_aside_before = pass.set_aside.size();
    try {
        NoPrompt no_prompt;
        ConnectionErrorPrompt& window_prompt =
            views_.window != nullptr ? *views_.window : static_cast<ConnectionErrorPrompt&>(no_prompt);
        ProgressFollowingPrompt prompt(window_prompt, views_.progress);
        open_pop_connection(m_, prompt);
        connected = m_.pop3.connect_status == kStatusConnected;
        if (connected) {
            end = check_mailbox(section, pass);
            if (m_.pop3.msgcount_status != kStatusSuccess) {
                failure =
                    count_failure_reason(m_.pop3.msgcount_status == kStatusWaiting, m_.pop3.pop_error_text);
            } else if (end == AccountEnd::session_lost) {
                failure = lost_connection_reason(session_loss_detail(m_));
            }
        } else {
            write_log(m_, "open_pop_connection did not return 'connected'");
            failure = logon_failure_reason(m_.pop3.connect_status == kStatusWaiting, m_.pop3.pop_error_text);
        }
    } catch (const std::exception& e) {
        end = AccountEnd::failed;
        write_log(m_, std::string("Error: ") + e.what());
        failure = check_error_reason(e.what());
    } catch (...) {
        end = AccountEnd::failed;
        write_log(m_, "Error: unknown error while checking the account");
        failure = check_error_reason({});
    }
    try {
        settle_spam(connected);
    } catch (const std::exception& e) {
        write_log(m_, std::string("Error: ") + e.what());
    }
    flush_clean_records(true);
    recorded_in_session_.clear();
    ids_in_session_.clear();
    bool confirmed = false;
    if (connected) {
        // A session lost or left unanswered during the deletions, or whose end the server did not
        // confirm, failed as one lost in the middle of the mailbox does: deletions were left undone.
        const bool lost_before_close = pop_session_lost(m_);
        try {
            confirmed = close_pop_connection(m_);
        } catch (const std::exception& e) {
            write_log(m_, std::string("Error: ") + e.what());
        }
        const bool session_failed = lost_before_close || !confirmed;
        if (failure.empty() && session_failed) failure = lost_connection_reason(session_loss_detail(m_));
        mark_checked(section, end, session_failed);
    }
    end_session(slot, confirmed, end);
    if (a.pop_ssl == "yes") {
        write_log(m_, "about to issue ssl_uninit");
        if (m_.components.popmain) m_.components.popmain->ssl_uninit();
    }
    pass.account_found = true;
    if (end == AccountEnd::cancelled) pass.cancelled = true;
    if (failure.empty() && pass.set_aside.size() > set_aside_before) {
        // The user learns of a message left unexamined where a failed check shows, until the
        // account's next check.
        std::vector<std::string> ids;
        for (size_t i = set_aside_before; i < pass.set_aside.size(); ++i)
            ids.push_back(pass.set_aside[i].server_id);
        failure = set_aside_reason(ids);
    }
    // A check cut short because the program closes says nothing of the account.
    if (!m_.schedule.exit_after_check.empty()) return;
    record_check_outcome(slot, failure);
}

void CheckCycle::mark_checked(const std::string& section, AccountEnd end, bool session_failed) {
    if (m_.pop3.msgcount_status != kStatusSuccess) {
        // Nothing was looked at: the account is not yet "checked before", so the rule for a
        // large first inbox still applies next time.
        write_log(m_, "Message count did not come back - account not marked as checked");
    } else if (end == AccountEnd::failed) {
        return;  // the error is logged
    } else if (!m_.schedule.exit_after_check.empty() && end != AccountEnd::completed) {
        write_log(m_, "Quillfen is closing - account not marked as checked");
    } else if (end == AccountEnd::session_lost || session_failed) {
        write_log(m_, "Connection to the server was lost - account not marked as checked");
    } else if (end == AccountEnd::completed && !cancelled()) {
        write_log(m_, "account check completed - wasn't canceled - setting in registry as such");
        if (!m_.store->save_setting(section, profile_key::checked_before, "yes"))
            write_log(m_, "Error - could not store checked_before: " + m_.store->last_error());
    }
}

void CheckCycle::record_check_outcome(int slot, const std::string& failure) {
    auto& failed = m_.schedule.failed_checks;
    const auto key = static_cast<int16_t>(slot);
    if (failure.empty()) {
        if (failed.erase(key) == 0) return;
        write_log(m_, "The check of " + m_.account.mail_profile + " succeeded again");
    } else {
        const FailedCheck now{m_.account.mail_profile, failure};
        write_log(m_, "Check of " + now.mail_profile + " failed: " + failure);
        const auto it = failed.find(key);
        if (it != failed.end() && it->second == now) return;
        failed[key] = now;
    }
    show_failed_checks();
}

void CheckCycle::show_failed_checks() {
    if (views_.window != nullptr)
        views_.window->show_failed_checks(failed_checks_text(m_.schedule.failed_checks));
}

CheckCycle::AccountEnd CheckCycle::check_mailbox(const std::string& section, Pass& pass) {
    write_log(m_, "Connected to " + m_.account.pop_server);
    get_message_count(m_);
    write_log(m_, "Got message count");
    const int32_t count = m_.message.message_count;
    write_log(m_, "Message count: " + std::to_string(count));
    m_.schedule.messages_on_server += count;
    const bool count_failed = m_.pop3.msgcount_status != kStatusSuccess;

    if (views_.progress != nullptr && views_.progress->is_shown() && count == 0) {
        views_.progress->set_label_caption("No new messages.");
        deliver_pending();
        m_.services.clock.sleep_ms(kNoNewMessagesMs);
    }
    const bool checked_before = m_.store->get_setting(section, profile_key::checked_before, "0") == "yes";
    write_log(m_,
              checked_before ? "Account has been checked before" : "Account has --not-- been checked before");
    const bool large_new_inbox = count > kLargeNewInbox && !checked_before;
    if (large_new_inbox)
        write_log(m_, "Over 70 messages on server + first time check - large_new_inbox set to true");
    if (!m_.schedule.first_check_done && count > kBalloonAbove) {
        write_log(m_, "large number of messages on first scan - showing balloon");
        if (views_.tray != nullptr) views_.tray->show_scanning_balloon();
        pass.balloon_shown = true;
    }
    AccountEnd end = AccountEnd::completed;
    mailbox_walked_ = !count_failed && count == 0;
    if (count > 0) {
        write_log(m_, "over 0 messages on messages");
        // Read once per check, at the first account with mail: what the check records itself
        // counts at once, so later accounts need no second read.
        if (!pass.index_loaded) {
            loadmessageindex(m_);
            pass.index_loaded = true;
        }
        end = message_loop(pass, large_new_inbox);
    }
    if (mailbox_walked_) forget_set_aside_gone();
    // Whether the account now counts as checked before is decided once its session has ended.
    return end;
}

CheckCycle::AccountEnd CheckCycle::message_loop(Pass& pass, bool large_new_inbox) {
    recorded_in_session_.clear();
    ids_in_session_.clear();
    read_ahead_end_ = 0;
    const int32_t count = m_.message.message_count;
    for (int32_t n = 1; n <= count; ++n) {
        if (n == count) mailbox_walked_ = true;  // unless the last one ends otherwise
        switch (check_message(n, large_new_inbox, pass)) {
            case MessageEnd::next:
                // A batch of spam whose files reached the disk meanwhile is settled at once.
                if (flushing_ && archive_flush_.done()) finish_spam_flush(true);
                break;
            case MessageEnd::end_of_ids:
                mailbox_walked_ = false;
                return AccountEnd::completed;
            case MessageEnd::session_lost:
                mailbox_walked_ = false;
                return AccountEnd::session_lost;
            case MessageEnd::cancelled:
                if (n < count) mailbox_walked_ = false;
                m_.account.profile_index = kLastSlot + 1;
                write_log(m_, "Check cancelled by user");
                return AccountEnd::cancelled;
        }
    }
    return AccountEnd::completed;
}

CheckCycle::MessageEnd CheckCycle::check_message(int32_t n, bool large_new_inbox, Pass& pass) {
    auto& msg = m_.message;
    const int32_t count = msg.message_count;
    // A request the server left unanswered holds the wire: nothing more is asked in this session.
    if (pop_session_lost(m_)) return MessageEnd::session_lost;
    const std::string analyzing = "Analyzing Message " + std::to_string(n) + " of " + std::to_string(count);
    if (views_.progress != nullptr) views_.progress->set_label_caption(analyzing);
    write_log(m_, "");
    write_log(m_, analyzing);
    write_log(m_, "About to get Message ID");
    get_message_id(m_, n);
    write_log(m_, "Got Message ID");
    if (msg.message_id.empty()) {
        write_log(
            m_,
            "Message ID failed to come back - not checking / incrementing counter to last message to abort "
            "rest of checking");
        return pop_session_lost(m_) ? MessageEnd::session_lost : MessageEnd::end_of_ids;
    }

    write_log(m_, "Got Message ID - doing check.");
    const std::string server_id = clean_server_id(msg.message_id);
    msg.message_id = server_id;
    deliver_pending();
    server_ids_seen_.insert(server_id);
    bool looked_at = false;
    if (recorded_in_session_.count(server_id) != 0) {
        write_log(m_, "Message ID repeats on this server - looking at this message as well: " + server_id);
    } else {
        looked_at = search_index(m_, server_id);
        if (looked_at) {
            forget_set_aside({mailbox_name(), server_id});
            delete_again(n, server_id);
            if (pop_session_lost(m_)) return MessageEnd::session_lost;
        }
    }

    if (!looked_at) {
        // Two messages with one server id in this session get numbers of their own.
        int32_t number = draw_uniq_number(m_.services.random);
        for (int32_t tries = 0;
             tries <= kMaxUniqNumber && ids_in_session_.count(complete_message_id(server_id, number)) != 0;
             ++tries)
            number = number == kMaxUniqNumber ? 0 : number + 1;
        msg.message_id = complete_message_id(server_id, number);
        ids_in_session_.insert(msg.message_id);
        get_message_size(m_, n);
        write_log(m_, "Message Size:" + std::to_string(msg.message_size));
        if (pop_session_lost(m_)) return MessageEnd::session_lost;

        start_message_state(m_);
        write_log(m_, "Start Time: " + format_number(msg.check_start_time));

        const bool skip_this_one = large_new_inbox && n <= count - kLargeInboxExamined;
        if (skip_this_one)
            write_log(m_, "Skipping message - large_new_inbox is true + is not one of last 35 messages");
        const MarkedMessage marked{mailbox_name(), server_id};
        const bool examinable = msg.message_size < kNotFetchedFrom && !skip_this_one;
        // The message a crash ended the last run on is not examined again: it would end this run too.
        const bool set_aside = examinable && is_set_aside(marked);
        if (set_aside)
            write_log(m_, "Skipping message - examining it made Quillfen crash before: " + server_id +
                              " - recorded without examination, it stays on the server");
        FetchResult fetched = FetchResult::whole;
        const bool examined = examinable && !set_aside;
        // From the download to the record: what crashes in between is this message's doing.
        const ExaminationScope examination(m_, mark_, examined ? &marked : nullptr);
        if (examined) {
            write_log(m_, "skip_this_one is false + message is under 200k - actually checking");
            fetched = examine_message(m_, n, parser_, views_.tray, scorer_,
                                      [this, n, large_new_inbox] { read_ahead(n + 1, large_new_inbox); });
            if (fetched == FetchResult::session_lost) {
                write_log(
                    m_,
                    "Connection lost while fetching the message - nothing recorded, it is looked at again "
                    "next time");
                return MessageEnd::session_lost;
            }
            if (msg.lookup_stopped) {
                // A cancel or a close ended a look-up of the chain: the score lacks its answer (a
                // blacklist listing alone is worth 1425 points), so no verdict is taken from it.
                write_log(m_,
                          "Check stopped during a look-up - nothing recorded, the message is looked at again "
                          "next time");
                return MessageEnd::cancelled;
            }
        }

        const double end_time = m_.services.clock.timer();
        write_log(m_, "Score: " + format_points(msg.spam_index));
        write_log(m_, "End Time: " + format_number(end_time));
        write_log(m_, "Elapsed Time: " + format_number(end_time - msg.check_start_time));
        if (end_time - msg.check_start_time > 5) write_log(m_, "Message took over 5 seconds to process!");
        if (!m_.settings.purge_option) msg.purge_flag = false;

        if (msg.spam_index < m_.settings.spam_threshold) {
            write_log(m_, "Verdict: Clean");
            record_clean(pass);
        } else {
            record_spam(n, examined && fetched == FetchResult::header_only);
        }
        recorded_in_session_.insert(server_id);
        if (set_aside) {
            // Its record goes to the index at once, before anything else is examined: a crash of
            // another message then cannot bring it back to be examined.
            if (write_records_now()) {
                forget_set_aside(marked);
            } else {
                write_log(m_, "Error - the record of message " + server_id +
                                  " could not be written - it is set aside again at the next check");
            }
            pass.set_aside.push_back({m_.account.mail_profile, server_id});
        }
    }

    return cancelled() ? MessageEnd::cancelled : MessageEnd::next;
}

void CheckCycle::read_ahead(int32_t n, bool large_new_inbox) {
    // Half a window more is asked for once the check is within half a window of the end of those
    // asked for before: the client has the next ones on their way while the last ones are
    // worked on.
    if (n + kReadAheadWindow / 2 < read_ahead_end_) return;
    if (!m_.components.popmain || cancelled() || !m_.schedule.exit_after_check.empty()) return;
    const int32_t count = m_.message.message_count;
    std::vector<int32_t> numbers;  // those still coming, then the new ones
    int32_t added = 0;
    int32_t k = n;
    const int32_t more = read_ahead_end_ == 0 ? kReadAheadWindow : kReadAheadWindow / 2;
    for (; k <= count && (k < read_ahead_end_ || added < more); ++k) {
        if (!will_fetch(k, large_new_inbox)) continue;
        numbers.push_back(k);
        if (k >= read_ahead_end_) ++added;
    }
    read_ahead_end_ = k;
    if (!numbers.empty()) m_.components.popmain->read_ahead(numbers);
}

bool CheckCycle::will_fetch(int32_t n, bool large_new_inbox) const {
    // The same questions check_message asks of message n, from what the client already holds.
    const int32_t count = m_.message.message_count;
    if (n > count || (large_new_inbox && n <= count - kLargeInboxExamined)) return false;
    const std::optional<Pop3Client::ListedMessage> listed = m_.components.popmain->listed_message(n);
    if (!listed || listed->size >= kNotFetchedFrom || listed->id.empty()) return false;
    const std::string server_id = clean_server_id(safe_server_id(listed->id));
    if (!set_aside_.empty() && is_set_aside({mailbox_name(), server_id})) return false;
    return recorded_in_session_.count(server_id) != 0 || !m_.index.message_index.contains(server_id);
}

void CheckCycle::record_clean(Pass& pass) {
    // Clean records are written a few dozen at a time, and flushed to disk while the check goes
    // on: one lost in a crash only means that its message, still on the server, is looked at again.
    pending_clean_ += clean_record_text(m_.message.message_id);
    // Behind spam still waiting they wait too: the index keeps the order of looking.
    if (++pending_clean_count_ >= kCleanRecordBatch && !spam_waiting()) flush_clean_records(false);
    pass.clean_arrived = true;
}

void CheckCycle::flush_clean_records(bool wait) {
    if (!pending_clean_.empty()) {
        clean_writer_.start(std::move(pending_clean_));
        pending_clean_.clear();
        pending_clean_count_ = 0;
    }
    if (wait) clean_writer_.finish();
}

void CheckCycle::record_spam(int32_t n, bool header_only) {
    // The index keeps the order in which messages were looked at: the batch on its way goes first,
    // the clean records still waiting go with the spam record.
    clean_writer_.finish();
    auto& msg = m_.message;
    const bool purge = msg.purge_flag;
    int16_t export_result = 1;
    PreparedArchive prepared;
    if (header_only) {
        // Only the header is known: an archive of it would not hold the message.
        write_log(m_, "Only the header of this message could be fetched - it is not archived or deleted");
    } else if (purge) {
        write_log(m_, "This message gets purged! - skipping save out");
    } else {
        if (msg.attachment_count != 0)
            write_log(m_, "Message had attachment - writing encoded version to disk");
        // Written and flushed to disk with the rest of its batch, away from the check (settle_spam),
        // before anything relies on it.
        if (!archive_names_) archive_names_.emplace(m_.settings.spam_bin);
        export_result = prepare_archive_file(m_, *archive_names_, prepared);  // may give the message another id
    }
    write_log(m_, "Verdict: Spam");

    const bool delete_from_server = !header_only && (purge || export_result == 0);
    auto deletion = [&] {
        Deletion d;
        d.message_id = msg.message_id;
        d.mail_profile = m_.account.mail_profile;
        d.from = msg.message_from;
        d.subject = msg.message_subject;
        d.received = received_time_text(m_.services.clock.now());
        d.purged = purge;
        return d;
    };

    if (delete_from_server && !purge) {
        // Archived: its record and its deletion wait until the archive file is on disk. The
        // records looked at before it go first.
        held_records_.push_back({std::move(pending_clean_), -1});
        pending_clean_.clear();
        pending_clean_count_ = 0;
        Deletion d = deletion();
        held_records_.push_back(
            {spam_record_text(msg.message_id, d.mail_profile, d.from, d.subject, d.received),
             static_cast<int>(pending_spam_.size())});
        pending_spam_.push_back({n, std::move(prepared), std::move(d)});
        if (pending_spam_.size() >= kSpamBatch) start_spam_flush();
        return;
    }

    if (delete_from_server && spam_waiting()) {
        // Purged, with archived spam still waiting before it: the deletions keep their order.
        pending_spam_.push_back({n, PreparedArchive{}, deletion()});
        return;
    }
    if (delete_from_server) {
        write_log(m_, "Confirmed message written to disk (or we purged) - deleting: ");
        delete_on_server(m_, n);
        // A refused deletion leaves the message on the server with its archive and record: the
        // next check deletes it again. One left unanswered may have been made: the end of the
        // session tells.
        if (m_.pop3.delete_status != kStatusFailed) deletions_.push_back(deletion());
    } else {
        write_log(m_, "Error - Message not written to disk - leaving on server");
        // Kept on the server, and recorded, so it is not fetched and judged again every time.
        if (!spam_waiting()) {
            write_spam_record();
        } else {
            Deletion d = deletion();
            held_records_.push_back({std::move(pending_clean_), -1});
            pending_clean_.clear();
            pending_clean_count_ = 0;
            held_records_.push_back(
                {spam_record_text(msg.message_id, d.mail_profile, d.from, d.subject, d.received), -1});
        }
    }
}

void CheckCycle::settle_spam(bool may_delete) {
    finish_spam_flush(may_delete);
    if (pending_spam_.empty()) return;
    start_spam_flush();
    finish_spam_flush(may_delete);
}

void CheckCycle::start_spam_flush() {
    finish_spam_flush(true);
    clean_writer_.finish();
    held_records_.push_back({std::move(pending_clean_), -1});
    pending_clean_.clear();
    pending_clean_count_ = 0;

    // Purged messages have no archive file.
    std::vector<PreparedArchive> archives;
    for (PendingSpam& p : pending_spam_)
        if (!p.archive.path.empty()) {
            archives.push_back({p.archive.path, std::move(p.archive.data)});
            p.archive.data.clear();
        }
    flushing_.emplace();
    flushing_->spam.swap(pending_spam_);
    flushing_->held.swap(held_records_);
    archive_flush_.start([archives = std::move(archives), folder = m_.settings.spam_bin] {
        return write_prepared_archives(archives, folder);
    });
}

void CheckCycle::finish_spam_flush(bool may_delete) {
    if (!flushing_) return;
    const std::vector<ArchiveOutcome> outcomes = archive_flush_.wait();
    SpamBatch batch = std::move(*flushing_);
    flushing_.reset();
    // An archive that never got into place leaves its message on the server, recorded so that it is
    // not judged again and again; one in place but not on disk goes, with its record.
    std::vector<std::string> errors(batch.spam.size());
    std::vector<bool> in_place(batch.spam.size(), true);
    size_t k = 0;
    for (size_t i = 0; i < batch.spam.size(); ++i) {
        const std::string& path = batch.spam[i].archive.path;
        if (path.empty()) continue;
        if (archive_names_) archive_names_->settled(path.substr(path.rfind('/') + 1));
        if (k < outcomes.size()) {
            errors[i] = outcomes[k].error;
            in_place[i] = outcomes[k].in_place;
            ++k;
        } else {
            errors[i] = "cannot write";
            in_place[i] = false;
        }
    }

    std::string records;
    for (const HeldRecords& h : batch.held)
        if (h.spam < 0 || errors[static_cast<size_t>(h.spam)].empty() || !in_place[static_cast<size_t>(h.spam)])
            records += h.text;
    // A second try; then the archives go as well, so that no record ever points at a missing
    // archive and the next check looks at the messages afresh.
    const bool recorded = append_index_records(m_, records) || append_index_records(m_, records);
    if (!recorded) {
        // The clean records are tried again with the next write, still ahead of everything looked
        // at after them.
        std::string again;
        for (const HeldRecords& h : batch.held)
            if (h.spam < 0) again += h.text;
        if (held_records_.empty())
            pending_clean_.insert(0, again);
        else
            held_records_.insert(held_records_.begin(), {std::move(again), -1});
    }
    if (pending_spam_.empty() && !held_records_.empty()) {
        // Records held while this batch was on its way, with no spam of their own to wait for:
        // they go with the next clean records.
        std::string held;
        for (const HeldRecords& h : held_records_) held += h.text;
        held_records_.clear();
        pending_clean_.insert(0, held);
    }

    std::vector<size_t> to_delete;
    for (size_t i = 0; i < batch.spam.size(); ++i) {
        PendingSpam& p = batch.spam[i];
        const bool purged = p.archive.path.empty();
        if (!in_place[i]) {
            write_log(m_, "Error - could not write the archive file: " + errors[i]);
            write_log(m_, "Error - Message not written to disk - leaving on server");
            continue;
        }
        if (!errors[i].empty())
            write_log(m_, "Error - could not flush the archive file " + p.archive.path + ": " + errors[i]);
        if (!purged && (!errors[i].empty() || !recorded)) {
            if (std::remove(p.archive.path.c_str()) == 0)
                write_log(m_, "Removed the archive file again: " + p.archive.path);
            write_log(m_, "Error - Message not written to disk - leaving on server");
            continue;
        }
        if (!may_delete || pop_session_lost(m_)) {
            if (!purged)
                write_log(m_, "Archived and recorded - the next check deletes it on the server: " +
                                  p.deletion.message_id);
            continue;
        }
        write_log(m_, "Confirmed message written to disk (or we purged) - deleting: ");
        to_delete.push_back(i);
    }
    if (to_delete.empty()) return;
    // Asked for all at once: a server that takes commands in a row gets them in one go.
    std::vector<int32_t> numbers;
    for (const size_t i : to_delete) numbers.push_back(batch.spam[i].n);
    const std::vector<std::string> statuses = delete_on_server(m_, numbers);
    for (size_t k = 0; k < to_delete.size(); ++k) {
        // A refused deletion leaves the message on the server with its archive and record: the
        // next check deletes it again. One left unanswered may have been made: the end of the
        // session tells.
        if (statuses[k] != kStatusFailed) deletions_.push_back(std::move(batch.spam[to_delete[k]].deletion));
    }
    deliver_pending();  // the window answers between a batch's deletions and what follows them
}

bool CheckCycle::write_spam_record() {
    if (!append_spam_record(m_, pending_clean_)) return false;
    pending_clean_.clear();
    pending_clean_count_ = 0;
    return true;
}

bool CheckCycle::delete_again(int32_t n, const std::string& server_id) {
    // The deletion this run asked for before, else the index's spam record.
    std::vector<Deletion>& waiting = unconfirmed_[m_.account.profile_index];
    const auto earlier = std::find_if(waiting.begin(), waiting.end(), [&server_id](const Deletion& d) {
        return server_id_of(d.message_id) == server_id;
    });
    Deletion d;
    if (earlier != waiting.end()) {
        d = *earlier;
        d.counted = true;
    } else {
        const SpamRecord* record = find_spam_record(m_, server_id);
        // Ids are only unique on one server: a record of another account is another message.
        if (record == nullptr || record->mail_profile != m_.account.mail_profile) return false;
        d.message_id = record->message_id;
        d.mail_profile = record->mail_profile;
        d.from = record->from;
        d.subject = record->subject;
        d.received = record->received;
        d.maybe_reported = true;
    }
    const std::string archive = archive_path(m_.settings.spam_bin, d.message_id);
    if (!is_archive_id(d.message_id) || !own_file_exists(archive))
        return false;  // kept on the server on purpose

    // Only the very message that was archived: the same id on the same account, and on the server
    // the archive's own header block. Sizes tell nothing here: servers count line ends their own
    // way, and some add a final line break the message never had.
    std::string bytes, error;
    if (!read_whole_file(archive, kMaxArchiveFileBytes, bytes, error)) {
        write_log(m_, "Error - could not read the archive file " + archive + ": " + error);
        return false;
    }
    const std::string archived = header_block(archive_message_source(bytes));
    if (!m_.components.popmsg) m_.components.popmsg = std::make_shared<MessageParser>();
    MessageParser& received = *m_.components.popmsg;
    received.RawContent("");
    get_message_header(m_, n);
    if (pop_session_lost(m_)) return false;
    bool fetched = m_.pop3.header_status == kStatusSuccess;
    if (!fetched) {
        write_log(m_,
                  "The server gave no header of message " + server_id + " - fetching it whole to compare");
        received.RawContent("");
        raw_content(m_, n);
        if (pop_session_lost(m_)) return false;
        fetched = m_.pop3.retrieve_status == kStatusSuccess;
    }
    const std::string on_server = header_block(received.TakeRawContent());
    received.RawContent("");
    if (!fetched || on_server.empty()) {
        write_log(m_,
                  "Message " + server_id +
                      " has a spam record, but it could not be fetched to compare with its archive - left on "
                      "the server");
        return false;
    }
    if (on_server != archived) {
        write_log(m_,
                  "Message " + server_id +
                      " has a spam record, but its header on the server is not its archive's - left on the "
                      "server");
        return false;
    }
    write_log(m_, "Message archived before is still on the server - deleting it again: " + d.message_id);
    delete_on_server(m_, n);
    if (earlier != waiting.end()) waiting.erase(earlier);
    if (m_.pop3.delete_status != kStatusFailed) deletions_.push_back(std::move(d));
    return true;
}

void CheckCycle::end_session(int slot, bool confirmed, AccountEnd end) {
    std::vector<Deletion> made;
    made.swap(deletions_);
    std::vector<Deletion>& waiting = unconfirmed_[slot];
    // The report rows of the session's deletions go to report.txt in one write.
    std::string report_rows;
    if (confirmed) {
        for (const Deletion& d : made) commit_deletion(d, report_rows);
        // Deletions an earlier session asked for, whose messages the server no longer has: it
        // made them after all.
        if (mailbox_walked_ && end != AccountEnd::session_lost) {
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (server_ids_seen_.count(std::string(server_id_of(it->message_id))) != 0) {
                    ++it;
                    continue;
                }
                write_log(m_, "Message no longer on the server - its deletion was made: " + it->message_id);
                it->counted = false;
                commit_deletion(*it, report_rows);
                it = waiting.erase(it);
            }
        }
    } else if (!made.empty()) {
        write_log(m_, "Deletions not confirmed by the server: " + std::to_string(made.size()) +
                          " - those messages stay on the server until the next check deletes them again");
        // A purged message the server still has is simply looked at again.
        for (Deletion& d : made)
            if (!d.purged) waiting.push_back(std::move(d));
    }
    if (!report_rows.empty()) append_report_rows(m_, report_rows);
    server_ids_seen_.clear();
    mailbox_walked_ = false;
}

void CheckCycle::commit_deletion(const Deletion& d, std::string& report_rows) {
    if (d.counted) --m_.schedule.messages_on_server;
    if (d.purged) return;
    add_list_row(d);
    if (m_.settings.report_time == "never") return;
    if (d.maybe_reported) {
        // A run that ended before its session did may have written the row already.
        std::string report, error;
        const std::string path = m_.settings.spam_bin + "/report.txt";
        const std::string link = recovery_link(d.message_id) + "\"";
        if (report_rows.find(link) != std::string::npos ||
            (own_file_exists(path) && read_whole_file(path, kReportFileCap, report, error) &&
             report.find(link) != std::string::npos))
            return;
    }
    report_rows += report_row(d.from, d.message_id, d.subject, d.received, d.mail_profile);
    report_rows += "\r\n";
}

void CheckCycle::add_list_row(const Deletion& d) {
    if (views_.spam_list == nullptr) return;
    SpamListView& list = *views_.spam_list;
    if (find_row(list, d.message_id) >= 0) return;  // listed by an earlier run
    auto row = std::make_shared<SpamListRow>();
    row->text = d.message_id;
    row->row = list.add_row(1, d.message_id);
    write_log(m_, "Item Added to list");
    char serial[16];
    std::snprintf(serial, sizeof serial, "%010d", ++m_.components.spam_list_serial);
    row->sub_items = {d.from, d.subject, d.received, d.mail_profile, serial};
    for (int k = 1; k <= kSpamListSubItems; ++k) list.set_sub_item(row->row, k, row->sub_items[k - 1]);
    m_.components.current_list_item = std::move(row);
    write_log(m_, "Sub items updated");
    if (views_.tray != nullptr) views_.tray->spam_caught();
}

void CheckCycle::end_pass(const Pass& pass) {
    auto& s = m_.schedule;
    s.first_check_done = true;
    if (pass.balloon_shown && views_.tray != nullptr) views_.tray->clear_balloon();
    write_log(m_, "done with profile loop");
    if (!pass.set_aside.empty() && views_.tray != nullptr) {
        // After the balloon is taken back, so that nothing takes this notice back.
        std::string where;
        for (const Pass::SetAside& a : pass.set_aside) {
            if (!where.empty()) where += ", ";
            where += a.mail_profile + " (server id " + a.server_id + ")";
        }
        const bool one = pass.set_aside.size() == 1;
        const std::string what = one ? "a message" : std::to_string(pass.set_aside.size()) + " messages";
        views_.tray->show_notice(kSetAsideNoticeTitle, "Examining " + what + " made Quillfen crash, so " +
                                                           (one ? "it was" : "they were") +
                                                           " not examined again: in " + where + ". " +
                                                           (one ? "It stays" : "They stay") +
                                                           " on the server for your mail client.");
    }

    if (!pass.account_found && s.manual_check) {
        if (views_.window != nullptr) {
            views_.window->show_main_window();
            views_.window->show_message(kNoAccountText);
        }
        if (views_.setup != nullptr) views_.setup->add();
    }

    write_log(m_, "Messages currently on server(s): " + std::to_string(s.messages_on_server));
    s.new_mail_waiting = s.messages_on_server > 0;
    write_log(m_,
              s.new_mail_waiting ? "Setting new_mail_waiting to true" : "Setting new_mail_waiting to false");
    if (pass.clean_arrived) {
        if (views_.sound != nullptr) play_new_mail_sound(m_, *views_.sound);
        write_log(m_, "New Mail");
        s.new_mail_waiting = true;
    }

    if (views_.tray != nullptr) {
        // "No new messages" only when every account could be looked at: an account whose check
        // failed is named, with why, until a check of it succeeds.
        views_.tray->set_tray_icon(s.new_mail_waiting ? TrayPicture::mail_waiting : TrayPicture::idle,
                                   after_check_tray_tip(s.tray_tip_prefix, s.new_mail_waiting,
                                                        s.messages_on_server, s.failed_checks));
    }
    write_log(m_, "Making sure shell icon is present");
    if (views_.tray != nullptr) views_.tray->make_sure_tray_icon_present();

    if (views_.window != nullptr) views_.window->refresh_main_window();
    deliver_pending();
    write_log(m_, "about to do spamcheck.hide");
    if (views_.progress != nullptr) views_.progress->hide_window();
    write_log(m_, "spamcheck.hide done");
    deliver_pending();
}

void CheckCycle::open_mark() {
    const std::string& folder = m_.settings.spam_bin;
    if (mark_folder_ == folder) return;  // opened (or tried) for this folder already
    mark_folder_ = folder;
    mark_.close();
    set_aside_.clear();
    if (folder.empty() || folder.front() != '/') return;
    const std::string path = folder + "/" + std::string(kExaminationMarkFileName);
    std::string error;
    FileNote note;
    const bool opened = mark_.open(path, error, &note);
    pass_on_file_note(m_, note);
    if (!opened) {
        log_mark_unavailable(m_, path, error);
        return;
    }
    const MarkLeft& left = mark_.left();
    const std::string which = left.message.server_id + " of " + left.message.mailbox;
    if (left.state == MarkLeft::State::crashed) {
        write_log(m_, "The last run ended on signal " + std::to_string(left.signal) +
                          " (a crash) while it examined message " + which +
                          " - it is recorded without examination and stays on the server");
        set_aside_.push_back(left.message);
    } else if (left.state == MarkLeft::State::examining) {
        write_log(m_,
                  "The last run ended while it examined message " + which +
                      ", but not by a crash (it was killed or the system stopped) - it is examined again");
    }
    for (const MarkedMessage& carried : left.carried) {
        if (!is_set_aside(carried)) set_aside_.push_back(carried);
    }
    for (const MarkedMessage& waiting : set_aside_)
        if (!(left.state == MarkLeft::State::crashed && waiting == left.message))
            write_log(m_, "Message " + waiting.server_id + " of " + waiting.mailbox +
                              " still waits to be recorded without examination");
    // Carried from now on, so that a run that ends before it meets them passes them on.
    mark_.carry(set_aside_);
    pass_on_mark_news(m_, mark_);
}

std::string CheckCycle::mailbox_name() const {
    const CurrentAccount& a = m_.account;
    return a.pop_account + "@" + a.pop_server + ":" + a.pop_port;
}

bool CheckCycle::is_set_aside(const MarkedMessage& message) const {
    if (set_aside_.empty()) return false;
    // As the mark keeps them: names it had to cut still find their message.
    return std::find(set_aside_.begin(), set_aside_.end(), kept_form(message)) != set_aside_.end();
}

void CheckCycle::forget_set_aside(const MarkedMessage& message) {
    if (set_aside_.empty()) return;
    const auto it = std::find(set_aside_.begin(), set_aside_.end(), kept_form(message));
    if (it == set_aside_.end()) return;
    set_aside_.erase(it);
    mark_.carry(set_aside_);
    pass_on_mark_news(m_, mark_);
}

void CheckCycle::forget_set_aside_gone() {
    if (set_aside_.empty()) return;
    const std::string mailbox = kept_form({mailbox_name(), ""}).mailbox;
    std::unordered_set<std::string> seen;
    for (const std::string& id : server_ids_seen_) seen.insert(kept_form({"", id}).server_id);
    const size_t before = set_aside_.size();
    std::erase_if(set_aside_, [&](const MarkedMessage& m) {
        if (m.mailbox != mailbox || seen.count(m.server_id) != 0) return false;
        write_log(m_, "Message " + m.server_id + " is no longer on the server - no longer set aside");
        return true;
    });
    if (set_aside_.size() != before) {
        mark_.carry(set_aside_);
        pass_on_mark_news(m_, mark_);
    }
}

bool CheckCycle::write_records_now() {
    // The index keeps the order of looking: spam waiting goes first, and the records looked at
    // before it with it. What could not be written then waits among the clean records.
    settle_spam(true);
    clean_writer_.finish();
    if (pending_clean_.empty()) return true;
    clean_writer_.start(std::move(pending_clean_));
    pending_clean_.clear();
    pending_clean_count_ = 0;
    return clean_writer_.finish();
}

}  // namespace qf
