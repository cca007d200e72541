// Recovery of archived messages: an archived spam message is sent again over SMTP to the own
// address of the account that received it, marked with the installation's recovered marker (at
// the end of every body text part) and a "Quillfen" header holding the recovered-by value, so that
// the next check lets it through. On success the user may add its sender to the known good
// senders, and sees once a tip about mailing lists.
//
// Two entries: the Recover command of the list and the preview window (restore_mail with the row's
// id), and a recovery link on the command line, handled by a short-lived process
// (restore_from_link). Recovery works on its own parser, mailer and account record: it never
// changes the check's current message, account or parser, so it is safe while a check delivers
// events. It only reads the spam folder: the archive file, its list row and its index records stay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct Main;
class SmtpMailer;
class SpamListView;
class MessagePrompts;
class RecoveryView;

inline constexpr const char* kArchiveMissingMessage =
    "Quillfen couldn't find the archived copy of this mail.  You may have deleted it previously.";
inline constexpr const char* kSaveInsteadSentence =
    "If needed, this message may be recovered by clicking, 'View Message' and then choosing 'Save.'";
inline constexpr const char* kSendersTip =
    "Tip:\r\rSome mailing lists may need to be added to the Known Good Senders list as the address they're "
    "sent -to- instead of from.\r\rOther mailing lists may need to have their entire domain added to the "
    "list.\r\rThis can be done from the Configure / Known Senders menu.";
inline constexpr const char* kSendersTipDone = "done";

// Archive files larger than this are not recovered (the check archives messages of less than
// 200,000 bytes; a file this large is not one of its own).
inline constexpr size_t kMaxRecoveredFileBytes = size_t{16} * 1024 * 1024;
// The pause before the second try with the user's own address as sender.
inline constexpr int kSenderRetryPauseMs = 2000;

using MailerFactory = std::function<std::unique_ptr<SmtpMailer>()>;

// The program's mailer: the system's certificate store and the program's resolver.
std::unique_ptr<SmtpMailer> make_program_mailer(Main& m);

// The SMTP server of the e-mail `address` as `mailer` finds it through DNS; "" when none is found.
// Why none was found (a DNS server that gave no answer) goes to the log; it stays readable from the
// mailer's last error.
std::string look_up_smtp_server(Main& m, SmtpMailer& mailer, const std::string& address);

class Recovery {
  public:
    Recovery(Main& m, RecoveryView& view, MailerFactory make_mailer);

    // Recovers the archived message `message_id` (the list's and the preview window's Recover).
    // Everything it has to say goes to message boxes and the log; always 0.
    int16_t restore_mail(const std::string& message_id);

    // The short-lived process's recovery of a link "quillfen://<id>" (one trailing "/" allowed,
    // the id percent-encoded as the report writes it). A link whose id is not one the spam folder
    // can hold is refused with a message, and nothing is read. Always 0.
    int16_t restore_from_link(const std::string& command_line);

  private:
    int16_t restore(const std::string& message_id, bool link_process);
    void run(const std::string& message_id, bool link_process);

    Main& m_;
    RecoveryView& view_;
    MailerFactory make_mailer_;
    bool running_ = false;
};

// The mailing-list tip, once per installation (Global key "showsenderstip" = "done").
void showsenderstip(Main& m, MessagePrompts& prompts);

// The descriptions of the account that received `message_id`, from the text of index2.txt: the
// account line of every whole spam record whose id line equals the id (exactly), in file order.
// The last one is the account. Lines inside records (From, Subject, ...) never count as ids.
std::vector<std::string> accounts_in_index(std::string_view index_text, std::string_view message_id);

}  // namespace qf
