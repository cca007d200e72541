// The message index `index2.txt` in the spam folder: which messages were looked at, and the spam
// among them. Records are appended, one after the other, every line ended by CR LF (UTF-8):
//   clean record: message_id, "!not spam", "", "", ""
//   spam record:  "qfstartmsg", message_id, account, From, Subject, received time
// Fields never hold a line break, so read from the start the index tells its records apart: the
// id of a spam record is the line after its marker, and its account, From, Subject and time are
// never taken for ids, whatever a sender put into them. Lines outside spam records are ids of
// clean records (or, in older indexes, bare cleaned server ids) and their filler lines.
// In memory the index is the set of the lines that hold ids (IndexState::message_index).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/message_index_set.h"
#include "core/program_state.h"
#include "platform/durable_file.h"

namespace qf {

using SpamRecordMap = decltype(IndexState::spam_records);

inline constexpr std::string_view kSpamRecordMarker = "qfstartmsg";
inline constexpr std::string_view kCleanRecordMark = "!not spam";
inline constexpr size_t kIndexTrimAbove = 75000;  // lines; an index this long is left as it is
inline constexpr size_t kIndexTrimTo = 60000;

std::string index_path(const Main& m);

// No line of the index is read longer than this: the program's own lines (ids, accounts, a mail's
// From and Subject) stay far below it, and a longer one is damage, read cut to this length.
inline constexpr size_t kIndexLineCap = 1024 * 1024;

// No more of the index than this is read. Start-up cuts an index of more than 75000 lines to its
// last 60000, and the program's lines are short (an id of at most about 90 bytes; the account,
// From and Subject of a spam record a few hundred at most), so the index a run starts with takes a
// few MB. A run adds a record per message, under 100 bytes for clean mail and a few hundred for
// spam, so it takes tens of thousands of spam messages, or well over 100,000 clean ones, in one
// run to reach the cap. At the cap a load costs a few tens of MB for a moment. A larger file was
// written before the fields were bounded (the start-up rewrites it with them cut when its records
// then fit, see kIndexRewriteCap), or damaged or made by hand: of it only the newest records are
// read, those in its last this many bytes (the records the start-up's cut keeps, and the ones a
// check needs).
inline constexpr size_t kIndexFileCap = 16u * 1024 * 1024;

// The most bytes a field of a record keeps: longer text is cut at a character boundary when the
// record is written. Ids are far shorter (a server's id of at most 70 characters, "qf_uniq" and a
// number); From and Subject keep what the spam list shows of them. So a spam record, the longest
// record, takes at most kMaxSpamRecordBytes, and the largest index the start-up leaves as it is
// (kIndexTrimAbove lines, starting with a whole record) is read whole within kIndexFileCap.
inline constexpr size_t kIndexIdBytes = 128;
inline constexpr size_t kIndexAccountBytes = 128;
inline constexpr size_t kIndexFromBytes = 320;
inline constexpr size_t kIndexSubjectBytes = 640;
inline constexpr size_t kIndexReceivedBytes = 64;
inline constexpr size_t kIndexLinesPerSpamRecord = 6;
inline constexpr size_t kMaxSpamRecordBytes = kSpamRecordMarker.size() + kIndexIdBytes + kIndexAccountBytes +
                                              kIndexFromBytes + kIndexSubjectBytes + kIndexReceivedBytes +
                                              kIndexLinesPerSpamRecord * 2;  // CR LF after every line
// A clean record: its id, the mark and three empty lines.
inline constexpr size_t kMaxCleanRecordBytes = kIndexIdBytes + kCleanRecordMark.size() + 5 * 2;
// Spam records make the longest lines on average, so an index of only spam records is the largest:
// kIndexTrimAbove lines from a record's start hold at most this many of them (the last one perhaps
// in part).
inline constexpr size_t kMaxIndexBytesLeftByTrim =
    (kIndexTrimAbove / kIndexLinesPerSpamRecord + 1) * kMaxSpamRecordBytes;
static_assert(kMaxCleanRecordBytes * kIndexLinesPerSpamRecord <= kMaxSpamRecordBytes * 5,
              "a clean record's line is no longer on average than a spam record's");
static_assert(kMaxIndexBytesLeftByTrim <= kIndexFileCap,
              "the largest index the start-up leaves is read whole");

// An index written before its fields were bounded (or converted uncut from index.txt) can pass the
// read cap with fewer lines than the start-up leaves: 75000 lines of records whose From and Subject
// are a few hundred bytes longer than the bounds take about 17 MB. Cut to the bounds, its records
// fit. So a file up to this size (records four times as long as the bounds allow) is read whole,
// line by line and never held whole, to make it so; a larger one is damage, and only its newest
// records are read.
inline constexpr size_t kIndexRewriteCap = 4 * kIndexFileCap;

// What reading an index with its fields cut came to.
enum class FieldsCut {
    fits,          // read whole; the text made fits within kIndexFileCap
    does_not_fit,  // the file is over kIndexRewriteCap or holds a line over kIndexLineCap, or the
                   // text made would pass kIndexFileCap
    failed,        // the file could not be read (the reason in `error`)
};

// index2.txt text with the account, From and Subject of every whole spam record (as
// for_each_id_line reads them) that is longer than its bound cut to it, at a character boundary;
// every other line, and every other byte, as it is. The records are the same, and read the same.
FieldsCut read_index_with_fields_cut(const std::string& path, std::string& text, std::string& error);

// index.txt (records of five lines: id, account, From, Subject and received time; CR LF, CR or LF
// ends a line, and a line past the end of the file reads empty) as spam records of index2.txt, an
// account, From or Subject longer than its bound cut to it as above. A line over kIndexLineCap is
// read cut to it and counted in `long_lines`.
FieldsCut read_old_index_converted(const std::string& path, std::string& text, std::string& error,
                                   size_t& long_lines);

// Reads index2.txt for the start-up, which writes it anew from what it reads: as read_index_file,
// except that a file over the read cap whose records fit with their fields cut
// (read_index_with_fields_cut) is read so, whole, and `fields_cut` is set (and logged): written
// back, it is read whole from then on, its oldest record as its newest.
bool read_index_for_rewrite(Main& m, const std::string& path, std::string& text, std::string& error,
                            bool& partial, bool& fields_cut);

// Reads index text (index2.txt, or the older index.txt) line by line within the caps: a line over
// kIndexLineCap is read cut to it; of a file over kIndexFileCap only the whole records in its last
// kIndexFileCap bytes are read, and `partial` (when given) is set. Both are logged as damage; the
// file itself is left as it is. False, with the reason in `error`, when the file cannot be read.
bool read_index_file(Main& m, const std::string& path, std::string& text, std::string& error,
                     bool* partial = nullptr);

// Where the first whole record of index text starts when the text begins somewhere inside the
// index: at the first marker line of a spam record, or at the id line before a "!not spam" line.
size_t first_record_start(std::string_view text);

// A record field as it is written: CR, LF, NUL and Ctrl-Z become blanks, so a field can never
// break a record into more lines (or make a line reader stop early).
std::string record_field(std::string_view text);
// The same, cut to at most `max_bytes` at a character boundary.
std::string record_field(std::string_view text, size_t max_bytes);

// "ddd m/d h:mm AMPM " in local time, with the day name and AM/PM text of the default locale
// (in English: "Mon 6/2 3:05 PM "). Spam records, report rows and list rows all use it.
std::string received_time_text(std::chrono::system_clock::time_point t);

std::string clean_record_text(std::string_view message_id);
std::string spam_record_text(std::string_view message_id, std::string_view mail_profile,
                             std::string_view from, std::string_view subject, std::string_view received);

// Adds every line of `text` (from the start of the text or after a LF) as a line that holds an id:
// an id is then found when it stands at the start of such a line followed by CR (a bare cleaned
// server id) or by "qf_uniq" (a completed id); an id that is only the first part of another id is
// not found through it.
void add_to_message_index(MessageIndexSet& index, std::string_view text);

// Calls `take` with each line of index text (without its LF) that holds an id: every line outside
// spam records, and the id line of each spam record. A spam record is its marker and the five lines
// after it when they are whole as the program writes them: none of them breaks at a CR, and the
// last, the received time, ends with the blank its format ends with. Of a record that is not whole
// (cut off by damage, say) every line after the marker counts, so damage never hides an id that
// follows it. `take_spam_record`, when given, gets the five lines of each whole spam record (id,
// account, From, Subject, time; CR left on). Returns the number of records that are not whole.
size_t for_each_id_line(std::string_view text, const std::function<void(std::string_view)>& take,
                        const std::function<void(std::span<const std::string_view>)>& take_spam_record = {});

// Adds the id lines of index text (whole records, or the whole file) to `index`; the number of
// damaged spam records, as for_each_id_line.
size_t add_index_records(MessageIndexSet& index, std::string_view text);

// Calls `take` with each whole spam record of `text` (as for_each_id_line reads them), in file
// order, its fields without line ends. Lines of damaged records and of clean records are no
// record: an id that stands in another record's From or Subject is never taken for one.
void for_each_spam_record(std::string_view text, const std::function<void(SpamRecord&&)>& take);

// Adds the whole spam records of `text` (as for_each_id_line reads them) to `records`, under the
// cleaned server id their message id was made from; a later record of the same server id wins.
void add_spam_records(SpamRecordMap& records, std::string_view text);

// The index's spam record of the message the server knows as `server_id` (cleaned); null when
// the index holds none.
const SpamRecord* find_spam_record(const Main& m, std::string_view server_id);

// Reads index2.txt into `message_index` and `spam_records`. A missing or empty file leaves them as
// they were. Ctrl-Z characters (which would end line-by-line reading early) are removed and the
// file is rewritten in one step, followed by CR LF. Damaged spam records are logged. The check
// reads it once per check; the records it appends count at once (see append_clean_record).
void loadmessageindex(Main& m);

// True (logging "Already Looked at / Not Filtering: " & id) when the cleaned server id was looked
// at before.
bool search_index(Main& m, const std::string& message_id);

// Append the current message's record to index2.txt and flush it to disk; false (and a log line)
// when the spam folder is missing, full or not writable, leaving no part of the record behind.
// A record written also counts at once for `search_index`.
bool append_clean_record(Main& m);
// `records_before`: whole records (clean_record_text, run together) that go to disk in the same
// write, just before the spam record, with the same one flush.
bool append_spam_record(Main& m, std::string_view records_before = {});

// Appends whole records (clean_record_text / spam_record_text, run together) in one write and
// flushes them to disk; false (and a log line) as above. A check that records many clean messages
// in a row writes them this way, a few dozen at a time, instead of flushing every one.
bool append_index_records(Main& m, std::string_view records);

// Clean records on their way to index2.txt while the check goes on: each batch is appended and
// flushed to disk as append_index_records does, but on a thread of its own. A batch counts for
// search_index once it is on disk (`finish`); until then it counts neither in memory nor, after a
// crash, on disk, as with records not yet written.
class CleanRecordWriter {
  public:
    explicit CleanRecordWriter(Main& m) : m_(m) {}

    // Waits for the batch before (see finish), then starts appending `records`.
    void start(std::string records);
    // Waits for the batch being appended, if any; false (and the log line of append_index_records)
    // when it could not be written.
    bool finish();

  private:
    Main& m_;
    BackgroundAppend append_;
};

// Lines as a line reader counts them (a last line without a line break counts too).
size_t count_index_lines(std::string_view text);

// Where a trimmed index begins: among the last `keep_lines` lines, at the first spam record; when
// they hold none, at the first record that starts among them. Always at the start of a record.
size_t index_trim_offset(std::string_view text, size_t keep_lines = kIndexTrimTo);

// How much of index text to keep so that it ends in whole records: an append cut off by a kill or
// a power cut leaves the start of a record at the end, which is taken away. A record is whole when
// every line of it is there with its line break: a spam record its marker and five lines, a clean
// record its id, "!not spam" and three empty lines. The text is read from its start as the index's
// readers read it; a line that stands alone (an empty line, the bare id of an older index) ends the
// text as well as a record does, but a message id the check completed, alone on the last line, is
// a clean record whose rest never came. Ctrl-Z characters at the very end are no part of any
// record (loadmessageindex removes them). The text's whole length when nothing is cut off.
size_t index_whole_length(std::string_view text);

// Index text without the records that a write cut off part way and that records written later
// follow. An index cut inside a record by a kill kept it until the start-up came to take such a
// record off its end, and the checks after the kill wrote their records behind it (ending its last
// line first). Its id still answers "looked at before", so its message is never looked at again
// (archived spam stays on the server for good), and its lines run into the record behind it.
//
// A record counts as cut off when it is the start of a record as the check writes it, its lines
// ended by CR LF (a spam record's marker, the start of an id, up to five lines, the last one cut
// short; a clean record's id the check completed, and the start of "!not spam" and its empty
// lines), and right behind it start records the check wrote: a whole one, or another one cut off
// with records behind it. It is taken away up to where the record behind it starts, the line it was
// cut in with it; a record written right onto that line, without a line break of its own, starts
// at its marker, or after the CR at which the line was cut. A clean record whose id line ran on
// from the cut id of a spam record (the line holds the marks of two ids) cannot be told from that
// id and goes with it. Left as they are: a spam record's marker alone followed by a clean record
// (older indexes were converted so), and a record cut in its received time right after a blank,
// which reads as whole. A record whose lines were all written, cut only between the CR and LF of
// its last line, is mended: the CR the line then got twice goes. Every record whole as the check
// writes it is kept, byte for byte. `records`: how many were taken away, `mended`: how many mended
// (both 0: the text is unchanged).
struct CutOffRecords {
    std::string text;
    size_t records = 0;
    size_t mended = 0;
};
CutOffRecords index_without_cut_off_records(std::string_view text);

// At start-up: an index over the read cap whose records fit with their fields cut is rewritten so,
// every record kept (see read_index_for_rewrite); a record cut off at the end of index2.txt (see
// index_whole_length) is taken away, so that the next check looks at its message again (and, for
// spam, takes over the archive file it finds for it); so are records cut off that later records
// follow (see index_without_cut_off_records); an index of more than 75000 lines is then cut to its
// last 60000 lines, starting at a record (see index_trim_offset). Each is logged, and the file
// replaced in one step.
void trim_message_index(Main& m);

}  // namespace qf
