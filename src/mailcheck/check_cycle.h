// One check of the mailboxes (`check_mail`): every configured account of the ten slots is logged
// on to, every message the index does not hold yet is examined and scored, spam is archived,
// recorded, deleted on the server and listed, clean mail is recorded and left on the server, and
// at the end the tray shows what waits there.
//
// No message is ever lost on the way:
// - a spam message is deleted only once its archive file is on disk and its index record is
//   flushed; a message whose body could not be fetched is never deleted;
// - a download cut off with the session records nothing, so the next check tries again;
// - an error while one account is checked is logged, the account's session is still ended with
//   QUIT (every deletion made has its records), and the check goes on with the next account;
// - a deletion is final only when the server confirms the session's end (QUIT). Until then the
//   message is not listed, reported or counted as gone. A message whose deletion the server
//   did not confirm (a stall, a lost connection, a kill before QUIT) is found again by the next
//   check through its spam record and archive file, and deleted again without being archived,
//   listed or reported a second time, once the server shows it is that very message: the same id
//   on the same account, and the archive's own header block (asked for by TOP, else by RETR).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/check_steps.h"
#include "mailcheck/archive_file.h"
#include "mailcheck/check_views.h"
#include "mailcheck/examine_message.h"
#include "mailcheck/message_index.h"
#include "platform/examination_mark.h"
#include "platform/message_parser.h"

namespace qf {

struct Main;

inline constexpr int32_t kLargeNewInbox = 70;       // more messages on a first check: large
inline constexpr int32_t kLargeInboxExamined = 35;  // the newest this many are examined then
inline constexpr int32_t kBalloonAbove = 15;        // more messages on a first pass: the balloon
inline constexpr int32_t kNotFetchedFrom = 200000;  // bytes; larger messages are not fetched
inline constexpr int kCleanRecordBatch = 64;        // clean records written (and flushed) at once
inline constexpr size_t kSpamBatch = 50;            // archived spam flushed, recorded and deleted at once
inline constexpr int32_t kReadAheadWindow = 16;     // messages asked for ahead, at most
inline constexpr const char* kSetAsideNoticeTitle = "Quillfen left a message unexamined";
inline constexpr const char* kNoAccountText =
    "Quillfen is currently not setup to monitor any of your e-mail accounts.\r\r"
    "The account configuration dialog will now be displayed so you may add one.";

class CheckCycle final : public CheckSteps {
  public:
    CheckCycle(Main& m, CheckViews views);

    void check_mail() override;
    // Deletes archive files older than the setting allows, with their rows of the spam list.
    void prune_mail() override;
    // Makes the running check stop after its current message (as closing the progress window).
    void cancel_check() override;

    // The tray, once it exists (the tray's owner is made after the check).
    void set_tray(CheckTrayView* tray) { views_.tray = tray; }
    // What scores an examined message; the scoring chain unless a test hands in its own.
    void set_scorer(Scorer scorer) { scorer_ = std::move(scorer); }

  private:
    struct Pass;
    enum class AccountEnd { completed, cancelled, session_lost, failed };
    enum class MessageEnd { next, cancelled, end_of_ids, session_lost };

    void start_pass();
    void check_account(int slot, Pass& pass);
    AccountEnd check_mailbox(const std::string& section, Pass& pass);
    // Marks the account as checked before once its session ended, unless something was left out
    // (`session_failed`: it was lost, or its end not confirmed).
    void mark_checked(const std::string& section, AccountEnd end, bool session_failed);
    AccountEnd message_loop(Pass& pass, bool large_new_inbox);
    MessageEnd check_message(int32_t n, bool large_new_inbox, Pass& pass);
    // Has the client fetch the next few messages from `n` on that the check will fetch, a window
    // at a time: they then come over the wire (in one go, where the server takes that) while the
    // check works on the messages before them.
    void read_ahead(int32_t n, bool large_new_inbox);
    bool will_fetch(int32_t n, bool large_new_inbox) const;
    void record_clean(Pass& pass);
    // Writes the clean records not yet written; with `wait`, returns once they are on disk.
    void flush_clean_records(bool wait);
    // A deletion asked for in the current session, made final by the server's answer to QUIT.
    struct Deletion {
        std::string message_id;
        std::string mail_profile;
        std::string from;
        std::string subject;
        std::string received;
        bool purged = false;
        bool counted = true;          // among the messages counted on the server in this pass
        bool maybe_reported = false;  // an earlier run may have written its report row
    };

    void record_spam(int32_t n, bool header_only);
    // Settles every spam message waiting: flushes the archive files, all in one go, then writes
    // (and flushes) their records with the records held behind them, then asks for their deletion:
    // a deleted message always has its archive file and its record on disk. Without `may_delete`
    // (the session is gone) the records are written and the next check deletes the messages.
    void settle_spam(bool may_delete);
    // Hands the archive files of the spam waiting to the disk on a thread of its own, so that the
    // check goes on with the next messages meanwhile (one batch at a time: the one before is
    // settled first).
    void start_spam_flush();
    // Waits for the batch on its way to disk, if any, then records it and asks for its deletion.
    void finish_spam_flush(bool may_delete);
    bool spam_waiting() const { return !pending_spam_.empty() || flushing_.has_value(); }
    // The current message's spam record, written and flushed together with the clean records
    // still waiting before it.
    bool write_spam_record();
    bool delete_again(int32_t n, const std::string& server_id);
    void end_session(int slot, bool confirmed, AccountEnd end);
    void commit_deletion(const Deletion& d, std::string& report_rows);
    void add_list_row(const Deletion& d);
    void end_pass(const Pass& pass);
    // The mark of the message being examined, in the spam folder; opened at the first check of the
    // run (and again for another spam folder), which then takes over what the last run left in it.
    void open_mark();
    // The current account's mailbox as the mark names it.
    std::string mailbox_name() const;
    bool is_set_aside(const MarkedMessage& message) const;
    // The message no longer waits to be set aside (it is recorded, or gone from its mailbox).
    void forget_set_aside(const MarkedMessage& message);
    // After the current account's whole mailbox was walked: what was to be set aside there and is
    // no longer on the server is forgotten.
    void forget_set_aside_gone();
    // Writes every record waiting (the spam waiting settled first) and waits until they are
    // written; false when they could not be.
    bool write_records_now();
    // Keeps (or clears) the account's failed check, as `failure` says, and shows what is kept.
    void record_check_outcome(int slot, const std::string& failure);
    void show_failed_checks();
    bool cancelled() const;
    void deliver_pending();

    Main& m_;
    CheckViews views_;
    Scorer scorer_;
    MessageParser parser_;  // the check's own: nothing else changes what it holds
    bool running_ = false;
    // Cleaned server ids recorded in the current session: a server that gives two messages the
    // same id still has both looked at, each under an id of its own.
    std::unordered_set<std::string> recorded_in_session_;
    std::unordered_set<std::string> ids_in_session_;  // the full ids given in the current session
    int32_t read_ahead_end_ = 0;                      // messages before this one were asked for ahead
    std::string pending_clean_;                       // clean records not yet written
    int pending_clean_count_ = 0;
    // Spam whose archive file is not yet written and flushed, recorded or deleted, and the records
    // (in the order the messages were looked at) held back until it is: a spam record goes with its
    // archive file.
    struct PendingSpam {
        int32_t n = 0;
        PreparedArchive archive;  // no path: purged, nothing to write
        Deletion deletion;
    };
    struct HeldRecords {
        std::string text;
        int spam = -1;  // the entry of pending_spam_ whose record this is; -1: always written
    };
    std::vector<PendingSpam> pending_spam_;
    std::optional<ArchiveNames> archive_names_;  // the spam folder's archive files, read once per check
    std::vector<HeldRecords> held_records_;
    // The batch whose archive files are on their way to disk, and the records held for it: all of
    // them were looked at before anything in pending_spam_ and held_records_.
    struct SpamBatch {
        std::vector<PendingSpam> spam;
        std::vector<HeldRecords> held;
    };
    std::optional<SpamBatch> flushing_;
    BackgroundJob<std::vector<ArchiveOutcome>> archive_flush_;  // write_prepared_archives' outcomes
    CleanRecordWriter clean_writer_{m_};               // the batch on its way to disk
    std::vector<Deletion> deletions_;                  // asked for in the current session
    std::unordered_set<std::string> server_ids_seen_;  // cleaned ids the current session gave
    bool mailbox_walked_ = false;                      // the current session asked for every message's id
    // By account slot: deletions whose session ended without the server's confirmation. Each is
    // made again while its message is still on the server, or found made once it is not.
    std::map<int, std::vector<Deletion>> unconfirmed_;
    // A message whose examination ended a run with a crash would end every later check the same way
    // (it is first in line again each time): it is recorded without examination instead, and stays
    // on the server for the mail client. The mark says which message was being examined.
    ExaminationMark mark_;
    std::optional<std::string> mark_folder_;  // the spam folder the mark was opened for (or tried)
    std::vector<MarkedMessage> set_aside_;    // to be recorded without examination when met
};

}  // namespace qf
