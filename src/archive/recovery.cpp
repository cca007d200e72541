#include "archive/recovery.h"

#include <sys/stat.h>

#include <exception>
#include <optional>
#include <vector>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "core/command_line.h"
#include "core/own_marks.h"
#include "archive/recovery_view.h"
#include "core/spam_list_view.h"
#include "mailcheck/archive_file.h"
#include "mailcheck/message_index.h"
#include "core/message_id.h"
#include "mailcheck/progress_view.h"
#include "mailcheck/report_row.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/message_parser.h"
#include "platform/settings_store.h"
#include "platform/smtp_mailer.h"
#include "core/account_profile.h"
#include "core/global_keys.h"
#include "core/numbered_lists.h"

namespace qf {

namespace {

constexpr std::string_view kRecoveringCaption = "Recovering Message";
constexpr std::string_view kConnectingCaption = "Connecting to server...";
constexpr std::string_view kDecodingCaption = "Recovering Message...";
constexpr std::string_view kMissing = "0";

// A stored text that says nothing: missing keys read "0".
std::string unless_missing(const std::string& value) { return value == kMissing ? std::string() : value; }

// Outside text in a log line or a message: one line, not too long.
std::string shown_text(std::string_view text) {
    std::string out(text.substr(0, 200));
    if (text.size() > 200) out += "...";
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return out;
}

std::string no_server_message(const std::string& mail_profile) {
    return "Could not locate the server configuration for the account: " + mail_profile +
           "\r\rThe message was not restored.  This problem may be caused by an account having been "
           "deleted.\r\r" +
           kSaveInsteadSentence;
}

std::string send_failed_message(const std::string& error, const std::string& mail_profile) {
    return "The following error occurred communicating with your SMTP server:  \r\r" + error +
           "\r\rThe message was not restored.  Please check the settings for your " + mail_profile +
           " account and try again.";
}

std::string restored_text(const std::string& mail_profile) {
    return "The message has been restored to your '" + mail_profile +
           "' inbox.  You may retrieve it by checking your mail.";
}

constexpr const char* kAddSenderQuestion =
    "Would you like to add the sender of this message to your list of 'Known Good Senders' so that future "
    "messages from them will not get filtered?";

// The account the message is sent back to, as stored in its slot.
struct RecoveryAccount {
    int slot = 0;
    AccountProfile profile;
};

}  // namespace

std::unique_ptr<SmtpMailer> make_program_mailer(Main& m) {
    auto mailer = std::make_unique<SmtpMailer>();
    mailer->set_resolver(m.resolver);
    return mailer;
}

std::string look_up_smtp_server(Main& m, SmtpMailer& mailer, const std::string& address) {
    std::string server = mailer.GetEmailServer(address, "");
    if (const std::string& why = mailer.GetLastErrDescription(); !why.empty())
        write_log(m, "SMTP server not detected: " + why);
    return server;
}

std::vector<std::string> accounts_in_index(std::string_view index_text, std::string_view message_id) {
    // Read as the check reads its index: only the id line of a whole spam record names a message,
    // so an id that a sender wrote into From or Subject can never redirect a recovery.
    std::vector<std::string> found;
    for_each_spam_record(index_text, [&](SpamRecord&& record) {
        if (record.message_id == message_id) found.push_back(std::move(record.mail_profile));
    });
    return found;
}

void showsenderstip(Main& m, MessagePrompts& prompts) {
    if (m.store == nullptr) return;
    if (m.store->get_setting(global_key::section, global_key::showsenderstip, "") == kSendersTipDone) return;
    prompts.show_message(kSendersTip);
    if (!m.store->save_setting(global_key::section, global_key::showsenderstip, kSendersTipDone))
        write_log(m, "The tip could not be marked as shown: " + m.store->last_error());
}

Recovery::Recovery(Main& m, RecoveryView& view, MailerFactory make_mailer)
    : m_(m), view_(view), make_mailer_(std::move(make_mailer)) {}

int16_t Recovery::restore_mail(const std::string& message_id) { return restore(message_id, false); }

int16_t Recovery::restore_from_link(const std::string& command_line) {
    const std::optional<std::string> id = message_id_from_recovery_link(command_line);
    if (!id) {
        write_log(m_, "entering restore_mail");
        write_log(m_, "Restore refused - not a link to an archived message: " + shown_text(command_line));
        view_.show_failure(refused_command_line_message(command_line));
        return 0;
    }
    return restore(*id, true);
}

int16_t Recovery::restore(const std::string& message_id, bool link_process) {
    // One recovery at a time: a second Recover while this one waits would send the message twice.
    if (running_) {
        write_log(m_, "A recovery is already running; " + shown_text(message_id) + " was not recovered");
        return 0;
    }
    running_ = true;
    try {
        run(message_id, link_process);
    } catch (const std::exception& e) {
        view_.progress().hide_window();
        write_log(m_, std::string("Restore failed: ") + e.what());
        view_.show_failure(std::string("The message was not restored because of an error: ") + e.what() +
                           "\r\r" + kSaveInsteadSentence);
    }
    running_ = false;
    return 0;
}

void Recovery::run(const std::string& message_id, bool link_process) {
    write_log(m_, "entering restore_mail");
    std::unique_ptr<SmtpMailer> mailer = make_mailer_();
    MessageParser parser;

    // The archive file. An id that is not one of the spam folder's never reaches the file system.
    const std::string& folder = m_.settings.spam_bin;
    const bool usable = is_archive_id(message_id) && !folder.empty() && folder.front() == '/';
    const std::string path = usable ? archive_path(folder, message_id) : shown_text(message_id);
    if (!usable || !own_file_exists(path)) {
        view_.show_failure(kArchiveMissingMessage);
        write_log(m_, "Restore failed - couldn't find: " + path);
        return;
    }

    ProgressView& progress = view_.progress();
    progress.set_frame_caption(kRecoveringCaption);
    progress.set_label_caption(kConnectingCaption);
    progress.show_over(link_process ? view_.screen_rect() : view_.main_window_rect());
    m_.services.events.deliver_pending();

    // Nothing that could not be an archive of the check's is read whole or sent.
    const auto refuse = [&](const std::string& log_line, const std::string& message) {
        progress.hide_window();
        write_log(m_, log_line);
        view_.show_failure(message + "\r\r" + kSaveInsteadSentence);
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 &&
        static_cast<unsigned long long>(st.st_size) > kMaxRecoveredFileBytes) {
        refuse("Restore failed - archive too large: " + path,
               "The archived copy of this mail is too large to be recovered (" +
                   std::to_string(static_cast<unsigned long long>(st.st_size) / (1024 * 1024)) +
                   " MB); it was left in the spam folder.");
        return;
    }
    std::string bytes;
    std::string read_error;
    if (!read_whole_file(path, kMaxRecoveredFileBytes, bytes, read_error)) {
        refuse("Restore failed - couldn't read: " + path + ": " + read_error,
               "Quillfen couldn't read the archived copy of this mail: " + read_error);
        return;
    }
    std::string source;
    if (is_encoded_archive(bytes)) {
        source = decode_archive(bytes);
        progress.set_label_caption(kDecodingCaption);
        m_.services.events.deliver_pending();
    } else {
        source = std::move(bytes);
    }
    // What the parser reads is sent: a message the server began with a mailbox "From " line or an
    // empty line is one; a file whose first line is neither nor a header field is none.
    parser.RawContent(std::move(source));
    if (!parser.IsMessage()) {
        refuse(
            "Restore failed - not a message: " + path,
            "The archived copy of this mail is not a mail message, so it cannot be sent; it was left in the "
            "spam folder.");
        return;
    }

    // Marking.
    const OwnMarks marks = own_marks(m_);
    mailer->LoadMessage(parser);
    if (!marks.recovered_by_value.empty())
        mailer->AddHeader(std::string(kRecoveryHeaderName), std::string(marks.recovered_by_value));
    mailer->BodyText(mailer->BodyText() + std::string(marks.recovered_marker));
    mailer->TransferEncoding(kTransferQuotedPrintable);

    // The owning account: from the index, else the highest-numbered account.
    std::string mail_profile;
    write_log(m_, "Looking for message_id:" + message_id);
    const std::string index_file = folder + "/index2.txt";
    std::string index_text;
    std::string index_error;
    bool index_partial = false;
    const bool index_read = read_index_file(m_, index_file, index_text, index_error, &index_partial);
    if (index_read) {
        for (const std::string& found : accounts_in_index(index_text, message_id)) {
            write_log(m_, "message_id found:" + message_id);
            write_log(m_, "mail profile set to:" + found);
            mail_profile = found;
        }
    }
    SettingsStore* store = m_.store;
    // The accounts set up, by their descriptions, lowest slot first.
    std::vector<std::string> accounts;
    for (int slot = kFirstSlot; store != nullptr && slot <= kLastSlot; ++slot) {
        if (!is_free_slot(*store, slot))
            accounts.push_back(
                store->get_setting(profile_section(slot), profile_key::mail_profile, kMissing));
    }
    // The last account stands in only for a message the index does not hold. An index that could
    // not be read, or only in part, may hold its record where it was not read: any account taken
    // then could be another one's, and the message would go out through its server. With one
    // account set up, the part not read can name no other.
    const bool only_account = accounts.size() == 1;
    if (mail_profile.empty() && FileExists(index_file) && (!index_read || (index_partial && !only_account))) {
        refuse("Restore failed - index2.txt " +
                   (index_read ? std::string("could be read only in part")
                               : "could not be read: " + index_error) +
                   "; the account of " + message_id + " is not known",
               "Quillfen couldn't tell which account this mail came to, as its message index " +
                   std::string(index_read ? "could be read only in part" : "could not be read") +
                   "; the message was not restored.");
        return;
    }
    if (mail_profile.empty()) {
        write_log(m_, "Unable to locate message_id / mail_profile");
        if (!accounts.empty()) mail_profile = accounts.back();
        if (index_partial && only_account) {
            write_log(m_,
                      "index2.txt could be read only in part - using the only mail profile: " + mail_profile);
        } else {
            write_log(m_, "using last found mail profile: " + mail_profile);
        }
    }

    // Its settings (the last slot of that description), the password from the secrets layer.
    std::optional<RecoveryAccount> account;
    if (store != nullptr) {
        std::optional<int> slot = find_slot_by_description(*store, mail_profile);
        // The index keeps a description as its record field: a long one cut to the field's bound.
        // The (last) slot whose description was written so is then the message's own.
        if (!slot && !mail_profile.empty()) {
            slot = find_last_slot(*store, [&mail_profile](const std::string& description) {
                return record_field(description, kIndexAccountBytes) == mail_profile;
            });
        }
        if (slot) account = RecoveryAccount{*slot, read_account_profile(*store, m_.secrets, *slot)};
    }
    const std::string smtp_server = account ? unless_missing(account->profile.smtp_server) : std::string();
    if (!account || smtp_server.empty()) {
        view_.show_failure(no_server_message(mail_profile));
        write_log(m_, "Couldn't locate restore account information");
        write_log(m_, mail_profile);
        progress.hide_window();
        return;
    }
    const AccountProfile& profile = account->profile;
    const std::string users_email = unless_missing(profile.users_email);
    const bool ssl = profile.smtp_ssl == kYes;
    std::string smtp_user = unless_missing(profile.smtp_user);
    std::string smtp_password = profile.smtp_password;
    if (profile.smtp_auth == kNo) {
        smtp_user.clear();
        smtp_password.clear();
    }

    if (ssl) {
        mailer->SSL_init();
        mailer->SSL_starttls(0);
    }
    mailer->ServerAddr(smtp_server);
    mailer->ServerPort(std::to_string(smtp_port_number(profile)));  // no port (or "0") is 25
    mailer->UserName(smtp_user);
    mailer->Password(smtp_password);
    mailer->ClearRecipient();
    mailer->AddRecipient("", users_email, kRecipientTo);
    // A delivery failure comes back to the account itself, never to the address the spam names
    // as its sender (the spammer's own, or a forged innocent one), whatever the From header says.
    mailer->EnvelopeSender(users_email);
    const std::string original_sender = parser.GetFromAddress();
    const auto send_as_own_address = [&] {
        mailer->FromAddr(users_email);
        mailer->From(users_email);
        mailer->ReplyTo(original_sender);
    };
    if (profile.changesender == kYes) send_as_own_address();

    int32_t result = mailer->SendMail();
    // A server that refuses the outside sender in the From header gets a second try with the user's
    // own address there, and the account sends as its own address from now on.
    if (result != 0 && mailer->GetLastErrDescription().find(" 553 ") != std::string::npos &&
        profile.changesender == kNo) {
        write_log(m_, "553 yahoo restore error");
        write_log(m_, "changing sender to user's email and retrying");
        m_.services.clock.sleep_ms(kSenderRetryPauseMs);
        send_as_own_address();
        result = mailer->SendMail();
        write_log(m_, "updating account settings");
        if (!store->save_setting(profile_section(account->slot), profile_key::changesender, kYes))
            write_log(m_, "The account's sender setting could not be stored: " + store->last_error());
    }

    if (result != 0) {
        const std::string error = mailer->GetLastErrDescription();
        progress.hide_window();
        view_.show_failure(send_failed_message(error, mail_profile));
        write_log(m_, "Error Restoring Message");
        write_log(m_, error);
        if (!mailer->last_error_detail().empty()) write_log(m_, mailer->last_error_detail());
        write_log(m_, mail_profile);
        write_log(m_, smtp_server);
        write_log(m_, smtp_user);
        write_log(m_, users_email);
    } else {
        progress.hide_window();
        m_.services.events.deliver_pending();
        if (original_sender.empty()) {
            // Nobody to add: the message alone.
            view_.show_message(restored_text(mail_profile));
        } else if (view_.ask_yes_no(restored_text(mail_profile) + "\r\r" + kAddSenderQuestion)) {
            if (!add_to_numbered_list(*store, NumberedList::known_senders, original_sender))
                write_log(m_, "The sender could not be added to the known senders: " + store->last_error());
            showsenderstip(m_, view_);
        }
    }
    if (ssl) mailer->SSL_uninit();
}

}  // namespace qf
