// Archive files `<spam_bin>/<message_id>.eml`: one per archived spam message, either the message
// source itself or, for a message with attachments, the encoded form: the notice line, CR LF, the
// message with every byte shifted by a fixed amount (modulo 256), CR LF. The shift keeps mail
// programs and scanners from taking the file for a message; it is undone exactly, byte for byte.
// This is the one codec of the encoded form: the writer and every reader use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/pop3_client.h"

namespace qf {

struct Main;

inline constexpr std::string_view kEncodedArchiveNotice =
    "File encoded by Quillfen.  Use Quillfen to restore this message if you need access to its contents.";
// What marks the encoded form; only its first line is looked at.
inline constexpr std::string_view kEncodedArchiveMark = "encoded by Quillfen";
inline constexpr unsigned kArchiveShift = 0x80;

// No archive file the program writes is larger: a message is at most one POP3 reply, and the
// encoded form adds its notice line and two line breaks.
inline constexpr size_t kMaxArchiveFileBytes = kPop3MaxReply + kEncodedArchiveNotice.size() + 4;

// The whole encoded file for a message source.
std::string encode_archive(std::string_view message_source);

// True when the first line of the file (up to its first line feed) holds "encoded by Quillfen".
// A plain message that holds those words further down is not taken for an encoded one.
bool is_encoded_archive(std::string_view file_bytes);

// The message source of an encoded file: its first line and the line break behind it skipped, the
// shift undone, the writer's closing CR LF dropped. Readers that show only the start of a message
// pass `limit`: no more than that many bytes of the message are decoded.
std::string decode_archive(std::string_view file_bytes, size_t limit = std::string_view::npos);

// The message source an archive file holds, whichever its form.
std::string archive_message_source(std::string_view file_bytes);

// A message's header block with LF line ends, without the blank line that ends it (the whole text
// when it has no body): what tells a message on the server from another one under the same id,
// whether the server sends it with CR LF or LF, and with or without a final line break.
std::string header_block(std::string_view message);

// True when `spam_bin` names a folder (an absolute path); a missing setting reads "0" and names none.
bool has_spam_folder(std::string_view spam_bin);

// `spam_bin` & "/" & `message_id` & ".eml".
std::string archive_path(const std::string& spam_bin, std::string_view message_id);

// Writes the current message's archive file from `message_raw`: encoded when `attachment_count`
// is not 0 or when the message's first line carries the mark of the encoded form (so that every
// reader reads back the message as it came), otherwise the message source as it is. The file is
// written under a temporary name, flushed to disk and only then given its name, which never
// replaces an existing file: when the name is taken, the id gets a fresh number. When the spam
// folder already holds an archive file of this message (named for the same server id, and read
// back as the same bytes), that file is kept and nothing is written: the message takes its id.
// So `message_id` may change; use it afterwards for the records. Answers 0 when the file is in
// place; anything else means nothing was written and the message must stay on the server.
// (The check writes its archives in batches: prepare_archive_file, write_prepared_archives.)
//
// Looking for an earlier archive file reads the folder's names. A check that writes many archive
// files reads them once: it passes an ArchiveNames made at its start, which the writes keep up to
// date (nothing else writes archive files while a check runs).
class ArchiveNames {
  public:
    explicit ArchiveNames(const std::string& folder);
    const std::string& folder() const { return folder_; }
    void add(std::string name);
    const std::vector<std::string>& names() const { return names_; }
    // A name taken for an archive not yet on disk, with the message source it will hold; `settled`
    // once its write has ended, whichever way.
    void add_pending(std::string name, std::shared_ptr<const std::string> message_source);
    void settled(const std::string& name) { pending_.erase(name); }
    const std::string* pending_source(const std::string& name) const;
    // The names of archive files of one server id (`stem`), in the order of names(): a spam folder
    // may hold thousands of archives, and every archive written asks.
    std::vector<std::string> names_of(std::string_view stem) const;

  private:
    std::string folder_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::vector<size_t>> by_stem_;  // places in names_
    std::unordered_map<std::string, std::shared_ptr<const std::string>> pending_;
};
int16_t write_archive_file(Main& m, ArchiveNames* names = nullptr);

// An archive file whose name is taken and whose bytes are made, to be written away from the check
// (write_prepared_archives).
struct PreparedArchive {
    std::string path;
    std::string data;  // "" when the folder already holds this message's archive: it is only flushed
};
// What write_archive_file decides for the current message, without writing: the same checks, the
// same earlier archive, the same encoding, a name no file in `names` (or on disk) has, which `names`
// then holds as pending. `message_id` may change as there. Answers 0 when `out` is ready; anything
// else means no archive will be written and the message must stay on the server.
int16_t prepare_archive_file(Main& m, ArchiveNames& names, PreparedArchive& out);

// Writes the prepared archives under their names (never replacing a file), then flushes them and
// their folder to disk in one go. For each: whether the file got into place, and "" when it is on
// disk, else why not.
struct ArchiveOutcome {
    bool in_place = false;
    std::string error;
};
std::vector<ArchiveOutcome> write_prepared_archives(const std::vector<PreparedArchive>& archives,
                                                    const std::string& folder);

}  // namespace qf
