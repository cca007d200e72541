#include "mailcheck/message_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/log_writer.h"
#include "core/message_id.h"
#include "core/user_notices.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace qf {

namespace {

constexpr char kCtrlZ = '\x1a';

// Lines of a spam record after its marker: the id, the account, From, Subject and received time.
constexpr int kSpamRecordFields = 5;

std::string_view line_content(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// One line of index text from `start`: without its LF (a CR before it stays), and where the next
// line starts.
struct IndexLine {
    std::string_view line;
    size_t next;
};

IndexLine index_line_at(std::string_view text, size_t start) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return {text.substr(start), text.size()};
    return {text.substr(start, lf - start), lf + 1};
}

void index_write_failed(Main& m, const std::string& error) {
    write_log(m, "Error - could not write to index2.txt: " + error);
}

// Records on disk count at once.
void count_records(Main& m, std::string_view records) {
    add_index_records(m.index.message_index, records);
    add_spam_records(m.index.spam_records, records);
}

bool append_record(Main& m, std::string_view record) {
    std::string error;
    FileNote note;
    const bool written = append_durably(index_path(m), record, error, &note);
    pass_on_file_note(m, note);
    if (!written) {
        index_write_failed(m, error);
        return false;
    }
    count_records(m, record);
    return true;
}

}  // namespace

std::string index_path(const Main& m) { return m.settings.spam_bin + "/index2.txt"; }

bool read_index_file(Main& m, const std::string& path, std::string& text, std::string& error, bool* partial) {
    if (partial != nullptr) *partial = false;
    text.clear();
    const int fd = open_regular_file(path, error, FilePlace::own_folder);
    if (fd < 0) return false;
    // Of a file over the cap, its last bytes, from one byte before them: that byte tells whether
    // they begin with a whole line.
    struct stat st {};
    const bool tail = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kIndexFileCap &&
                      ::lseek(fd, st.st_size - static_cast<off_t>(kIndexFileCap) - 1, SEEK_SET) >= 0;
    // Room for what is read, at once: a text grown step by step would hold up to twice as much.
    const size_t total = kIndexFileCap + (tail ? 1 : 0);
    if (st.st_size > 0) text.reserve(std::min(total, static_cast<size_t>(st.st_size)) + 1);
    CappedRead capped;
    const bool ok = read_lines_capped(fd, LineCaps{kIndexLineCap, total, true}, text, capped, error);
    ::close(fd);
    if (!ok) {
        text.clear();
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (tail) {
        // The first line read is what is left of a line before the part read: no line of the
        // index, and not counted as one (a cut line keeps exactly the line cap).
        const size_t lf = text.find('\n');
        if (lf == kIndexLineCap && capped.long_lines > 0) --capped.long_lines;
        text.erase(0, lf == std::string::npos ? text.size() : lf + 1);
        text.erase(0, first_record_start(text));
    }
    if (tail || capped.over_total) {
        if (partial != nullptr) *partial = true;
        write_log(m, name + " is larger than " + std::to_string(kIndexFileCap) +
                         " bytes - damaged; only its newest records, in its last " +
                         std::to_string(kIndexFileCap) + " bytes, are read");
    }
    if (capped.long_lines > 0) {
        write_log(m, name + " holds " + std::to_string(capped.long_lines) + " damaged line(s) longer than " +
                         std::to_string(kIndexLineCap) + " bytes - read cut to that length");
    }
    return true;
}

namespace {

// Opens an index file for reading whole with its fields cut, and makes room in `text` for what it
// makes at once (a text grown step by step would hold up to twice as much for a moment): -1 (with
// `result` set) when it cannot be read, or is larger than such a read takes.
int open_for_fields_cut(const std::string& path, std::string& text, std::string& error, FieldsCut& result) {
    const int fd = open_regular_file(path, error, FilePlace::own_folder);
    if (fd < 0) {
        result = FieldsCut::failed;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno_text(errno);
        result = FieldsCut::failed;
    } else if (static_cast<uint64_t>(st.st_size) > kIndexRewriteCap) {
        result = FieldsCut::does_not_fit;
    } else {
        text.reserve(std::min(kIndexFileCap, static_cast<size_t>(st.st_size)) + 1);
        return fd;
    }
    ::close(fd);
    return -1;
}

// A record field as the check writes it when it is longer than `bound`: cut to it at a character
// boundary. A shorter one stays as it is.
std::string_view field_within(std::string_view field, size_t bound) {
    return field.size() > bound ? utf8_prefix(field, bound) : field;
}

// The lines of a spam record: its marker, the id, account, From, Subject and received time.
constexpr size_t kRecordLines = 1 + kSpamRecordFields;

// Bounds of the lines after a spam record's marker (id, account, From, Subject, received time)
// that are cut when an older index is read for a rewrite; 0: the line is kept as it is (an id or a
// time cut would no longer be what it was).
constexpr size_t kCutBounds[] = {0, kIndexAccountBytes, kIndexFromBytes, kIndexSubjectBytes, 0};

}  // namespace

FieldsCut read_index_with_fields_cut(const std::string& path, std::string& text, std::string& error) {
    text.clear();
    FieldsCut result = FieldsCut::fits;
    const int fd = open_for_fields_cut(path, text, error, result);
    if (fd < 0) return result;
    // The lines read and not written out yet: a spam record's marker and the lines after it, until
    // it is known whether the record is whole as for_each_id_line reads it.
    std::deque<std::string> held;
    const auto content_of = [](std::string_view line) {
        if (line.ends_with('\n')) line.remove_suffix(1);
        return line_content(line);
    };
    const auto write_out = [&](bool at_end) {
        while (!held.empty()) {
            if (content_of(held.front()) != kSpamRecordMarker) {
                text += held.front();
                held.pop_front();
                continue;
            }
            if (held.size() < kRecordLines && !at_end) return;
            bool whole = held.size() >= kRecordLines;
            for (size_t f = 1; whole && f < kRecordLines; ++f)
                whole = content_of(held[f]).find('\r') == std::string_view::npos;
            whole = whole && content_of(held[kRecordLines - 1]).ends_with(' ');
            const size_t lines = whole ? kRecordLines : 1;  // else its lines are read as they come
            for (size_t i = 0; i < lines; ++i) {
                const std::string_view line = held.front();
                const size_t bound = i == 0 ? 0 : kCutBounds[i - 1];
                const std::string_view field = content_of(line);
                text += bound == 0 ? field : field_within(field, bound);
                text += line.substr(field.size());  // its line end
                held.pop_front();
            }
        }
    };
    bool long_line = false;
    const bool read = for_each_line_capped(
        fd, kIndexLineCap,
        [&](std::string_view line, bool cut) {
            long_line = cut;
            held.emplace_back(line);
            write_out(false);
            return !long_line && text.size() <= kIndexFileCap;
        },
        error);
    ::close(fd);
    if (!read) {
        text.clear();
        return FieldsCut::failed;
    }
    write_out(true);
    if (long_line || text.size() > kIndexFileCap) {
        text.clear();
        return FieldsCut::does_not_fit;
    }
    return FieldsCut::fits;
}

FieldsCut read_old_index_converted(const std::string& path, std::string& text, std::string& error,
                                   size_t& long_lines) {
    text.clear();
    long_lines = 0;
    FieldsCut result = FieldsCut::fits;
    const int fd = open_for_fields_cut(path, text, error, result);
    if (fd < 0) return result;
    std::vector<std::string> record;
    const auto write_record = [&] {
        text += kSpamRecordMarker;
        text += "\r\n";
        for (size_t i = 0; i + 1 < kRecordLines; ++i) {
            const std::string_view field =
                i < record.size() ? std::string_view(record[i]) : std::string_view();
            text += kCutBounds[i] == 0 ? field : field_within(field, kCutBounds[i]);
            text += "\r\n";
        }
        record.clear();
    };
    const bool read = for_each_line_capped(
        fd, kIndexLineCap,
        [&](std::string_view line, bool cut) {
            if (cut) ++long_lines;
            // CR LF, CR or LF ends a line: a line read up to its LF holds as many lines as CRs
            // before it, the one of a CR LF aside.
            if (line.ends_with('\n')) line.remove_suffix(1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            for (size_t from = 0;;) {
                const size_t cr = line.find('\r', from);
                record.emplace_back(line.substr(from, cr == std::string_view::npos ? cr : cr - from));
                if (record.size() + 1 == kRecordLines) write_record();
                if (cr == std::string_view::npos) break;
                from = cr + 1;
            }
            return text.size() <= kIndexFileCap;
        },
        error);
    ::close(fd);
    if (!read) {
        text.clear();
        return FieldsCut::failed;
    }
    if (!record.empty()) write_record();
    if (text.size() > kIndexFileCap) {
        text.clear();
        return FieldsCut::does_not_fit;
    }
    return FieldsCut::fits;
}

bool read_index_for_rewrite(Main& m, const std::string& path, std::string& text, std::string& error,
                            bool& partial, bool& fields_cut) {
    partial = false;
    fields_cut = false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > kIndexFileCap) {
        switch (read_index_with_fields_cut(path, text, error)) {
            case FieldsCut::failed:
                return false;
            case FieldsCut::fits:
                fields_cut = true;
                write_log(m,
                          "index2.txt is larger than " + std::to_string(kIndexFileCap) +
                              " bytes, as records written before their fields were bounded hold long ones - "
                              "rewriting it with the account, From and Subject of each cut to " +
                              std::to_string(kIndexAccountBytes) + ", " + std::to_string(kIndexFromBytes) +
                              " and " + std::to_string(kIndexSubjectBytes) + " bytes; every record is kept");
                return true;
            case FieldsCut::does_not_fit:
                break;
        }
    }
    return read_index_file(m, path, text, error, &partial);
}

size_t first_record_start(std::string_view text) {
    for (size_t start = 0; start < text.size();) {
        const IndexLine here = index_line_at(text, start);
        if (line_content(here.line) == kSpamRecordMarker) return start;
        if (here.next < text.size() && line_content(index_line_at(text, here.next).line) == kCleanRecordMark)
            return start;
        start = here.next;
    }
    return text.size();
}

std::string record_field(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\0' || c == kCtrlZ) c = ' ';
    }
    return out;
}

std::string record_field(std::string_view text, size_t max_bytes) {
    return record_field(utf8_prefix(text, max_bytes));
}

std::string received_time_text(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    // The text names a minute: a check's spam messages mostly share one, and the locale's names
    // are dear to look up. (Zone offsets are whole minutes, so a minute here is one there.)
    struct Kept {
        std::time_t minute = 0;
        QLocale locale;
        std::string text;
        bool set = false;
    };
    thread_local Kept kept;
    const std::time_t minute = tt >= 0 ? tt / 60 : (tt - 59) / 60;
    const QLocale locale;
    if (kept.set && kept.minute == minute && kept.locale == locale) return kept.text;
    std::tm lt{};
    localtime_r(&tt, &lt);
    const int weekday = lt.tm_wday == 0 ? 7 : lt.tm_wday;  // Monday = 1 .. Sunday = 7
    const int hour12 = lt.tm_hour % 12 == 0 ? 12 : lt.tm_hour % 12;
    const QString text = QStringLiteral("%1 %2/%3 %4:%5 %6 ")
                             .arg(locale.dayName(weekday, QLocale::ShortFormat))
                             .arg(lt.tm_mon + 1)
                             .arg(lt.tm_mday)
                             .arg(hour12)
                             .arg(lt.tm_min, 2, 10, QLatin1Char('0'))
                             .arg(lt.tm_hour < 12 ? locale.amText() : locale.pmText());
    kept = {minute, locale, text.toStdString(), true};
    return kept.text;
}

std::string clean_record_text(std::string_view message_id) {
    std::string r = record_field(message_id, kIndexIdBytes);
    r += "\r\n";
    r += kCleanRecordMark;
    r += "\r\n\r\n\r\n\r\n";
    return r;
}

std::string spam_record_text(std::string_view message_id, std::string_view mail_profile,
                             std::string_view from, std::string_view subject, std::string_view received) {
    std::string r(kSpamRecordMarker);
    r += "\r\n";
    const std::pair<std::string_view, size_t> fields[] = {{message_id, kIndexIdBytes},
                                                          {mail_profile, kIndexAccountBytes},
                                                          {from, kIndexFromBytes},
                                                          {subject, kIndexSubjectBytes},
                                                          {received, kIndexReceivedBytes}};
    for (const auto& [field, cap] : fields) {
        r += record_field(field, cap);
        r += "\r\n";
    }
    return r;
}

void add_to_message_index(MessageIndexSet& index, std::string_view text) {
    for (size_t start = 0; start < text.size();) {
        const IndexLine here = index_line_at(text, start);
        index.add_line(here.line);
        start = here.next;
    }
}

size_t for_each_id_line(std::string_view text, const std::function<void(std::string_view)>& take,
                        const std::function<void(std::span<const std::string_view>)>& take_spam_record) {
    size_t damaged = 0;
    for (size_t start = 0; start < text.size();) {
        const IndexLine here = index_line_at(text, start);
        if (line_content(here.line) != kSpamRecordMarker) {
            take(here.line);
            start = here.next;
            continue;
        }
        // A spam record: its id line, then account, From, Subject and received time.
        std::string_view record[kSpamRecordFields];
        size_t next = here.next;
        bool whole = true;
        for (std::string_view& line : record) {
            if (next >= text.size()) {
                whole = false;
                break;
            }
            const IndexLine field = index_line_at(text, next);
            line = field.line;
            next = field.next;
            if (line_content(line).find('\r') != std::string_view::npos) whole = false;
        }
        whole = whole && line_content(record[kSpamRecordFields - 1]).ends_with(' ');
        if (whole) {
            take(record[0]);
            if (take_spam_record) take_spam_record(record);
            start = next;
        } else {
            ++damaged;
            start = here.next;  // the lines after the marker are read as they come
        }
    }
    return damaged;
}

size_t add_index_records(MessageIndexSet& index, std::string_view text) {
    return for_each_id_line(text, [&index](std::string_view line) { index.add_line(line); });
}

void for_each_spam_record(std::string_view text, const std::function<void(SpamRecord&&)>& take) {
    const auto ignore = [](std::string_view) {};
    for_each_id_line(text, ignore, [&take](std::span<const std::string_view> record) {
        take(SpamRecord{std::string(line_content(record[0])), std::string(line_content(record[1])),
                        std::string(line_content(record[2])), std::string(line_content(record[3])),
                        std::string(line_content(record[4]))});
    });
}

void add_spam_records(SpamRecordMap& records, std::string_view text) {
    for_each_spam_record(text, [&records](SpamRecord&& record) {
        const size_t uniq = record.message_id.rfind(kUniqMarker);
        if (uniq == std::string::npos || uniq == 0) return;  // not an id the check writes
        std::string server_id = record.message_id.substr(0, uniq);
        records.insert_or_assign(std::move(server_id), std::move(record));
    });
}

const SpamRecord* find_spam_record(const Main& m, std::string_view server_id) {
    const auto it = m.index.spam_records.find(std::string(server_id));
    return it == m.index.spam_records.end() ? nullptr : &it->second;
}

void loadmessageindex(Main& m) {
    write_log(m, "loading message index");
    const std::string path = index_path(m);
    std::string text, error;
    bool loaded = false;
    bool partial = false;
    if (FileExists(path)) {
        loaded = read_index_file(m, path, text, error, &partial);
        if (!loaded) write_log(m, "Error - could not read index2.txt: " + error);
    }
    write_log(m, "Checking for bogus EOF in index2.txt");
    if (!loaded) return;  // what was loaded before still counts
    if (partial) tell_user(m, index_read_in_part_notice(path, kIndexFileCap, true));
    if (text.find(kCtrlZ) != std::string::npos) {
        text.erase(std::remove(text.begin(), text.end(), kCtrlZ), text.end());
        if (partial) {
            // Rewritten from what was read, the file would lose the records before it.
            write_log(m, "EOF found in index2.txt - not removed from the file, which was read only in part");
        } else {
            write_log(m, "EOF found in index2.txt - removing!");
            text += "\r\n";
            if (!replace_file_atomically(path, text, 0600, &error))
                write_log(m, "Error - could not rewrite index2.txt: " + error);
        }
    }
    // The set is rebuilt in place, so the old one and the new one are never held at once.
    m.index.message_index.clear();
    if (const size_t damaged = add_index_records(m.index.message_index, text); damaged > 0) {
        write_log(m, "index2.txt holds " + std::to_string(damaged) +
                         " damaged spam record(s) - the lines after their marker count as ids");
    }
    SpamRecordMap records;
    add_spam_records(records, text);
    m.index.spam_records = std::move(records);
}

bool search_index(Main& m, const std::string& message_id) {
    if (!m.index.message_index.contains(message_id)) return false;
    write_log(m, "Already Looked at / Not Filtering: " + message_id);
    return true;
}

bool append_index_records(Main& m, std::string_view records) { return append_record(m, records); }

bool append_clean_record(Main& m) { return append_record(m, clean_record_text(m.message.message_id)); }

bool append_spam_record(Main& m, std::string_view records_before) {
    std::string records(records_before);
    records += spam_record_text(m.message.message_id, m.account.mail_profile, m.message.message_from,
                                m.message.message_subject, received_time_text(m.services.clock.now()));
    return append_record(m, records);
}

void CleanRecordWriter::start(std::string records) {
    finish();
    append_.start(index_path(m_), std::move(records));
}

bool CleanRecordWriter::finish() {
    if (!append_.busy()) return true;
    std::string records, error;
    FileNote note;
    const bool written = append_.wait(records, error, &note);
    pass_on_file_note(m_, note);
    if (!written) {
        index_write_failed(m_, error);
        return false;
    }
    count_records(m_, records);
    return true;
}

size_t count_index_lines(std::string_view text) {
    const auto lf = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    return lf + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

size_t index_trim_offset(std::string_view text, size_t keep_lines) {
    std::vector<size_t> starts;
    for (size_t start = 0; start < text.size();) {
        starts.push_back(start);
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    const size_t n = starts.size();
    if (n <= keep_lines) return 0;
    const auto line = [&](size_t i) {
        const size_t end = i + 1 < n ? starts[i + 1] - 1 : text.size();
        return line_content(text.substr(starts[i], end - starts[i]));
    };
    const size_t first_kept = n - keep_lines;
    size_t first_record = text.size();
    // Walk the records from the start, as the index's readers do, so a cut never falls inside one.
    for (size_t i = 0; i < n;) {
        const size_t begin = i;
        if (line(i) == kSpamRecordMarker) {
            if (begin >= first_kept) return starts[begin];
            i += 6;
        } else if (i + 1 < n && line(i + 1) == kCleanRecordMark) {
            i += 2;
            while (i < n && i < begin + 5 && line(i).empty()) ++i;
        } else {
            ++i;  // a stray line (an extra line break, or what is left of a damaged record)
        }
        if (begin >= first_kept && first_record == text.size()) first_record = starts[begin];
    }
    return first_record;
}

namespace {

// Lines of a clean record after its "!not spam" line.
constexpr int kCleanRecordFillers = 3;
// No record is judged on more lines than a spam record has.
constexpr int kLongestRecordLines = 1 + kSpamRecordFields;

struct TailLine {
    std::string_view content;  // without its line break
    size_t next;               // where the next line starts
    bool ended;                // the line has its line feed
};

TailLine tail_line_at(std::string_view text, size_t start) {
    const IndexLine here = index_line_at(text, start);
    return {line_content(here.line), here.next, text[here.next - 1] == '\n'};
}

// An id as the check completes every id it records: a server id, "qf_uniq" and digits.
bool is_completed_id(std::string_view line) {
    const size_t uniq = line.rfind(kUniqMarker);
    if (uniq == std::string_view::npos || uniq == 0) return false;
    const std::string_view digits = line.substr(uniq + kUniqMarker.size());
    return !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Walks `text` from `pos` (where a record starts) record by record, as for_each_id_line reads them,
// noting in `starts` where each began. Where the record that runs into the end of the text begins;
// text.size() when the text ends in whole records (or lines that stand alone).
size_t torn_record_start(std::string_view text, size_t pos, std::vector<size_t>& starts) {
    while (pos < text.size()) {
        starts.push_back(pos);
        const TailLine first = tail_line_at(text, pos);
        if (!first.ended) return pos;  // the write stopped inside this line
        if (first.content == kSpamRecordMarker) {
            size_t next = first.next;
            bool whole = true;
            for (int k = 0; k < kSpamRecordFields; ++k) {
                if (next >= text.size()) return pos;
                const TailLine field = tail_line_at(text, next);
                if (!field.ended) return pos;
                if (field.content.find('\r') != std::string_view::npos) whole = false;
                if (k == kSpamRecordFields - 1 && !field.content.ends_with(' ')) whole = false;
                next = field.next;
            }
            // A record damaged otherwise is read line by line, as its readers read it.
            pos = whole ? next : first.next;
            continue;
        }
        if (first.next >= text.size()) return is_completed_id(first.content) ? pos : text.size();
        const TailLine second = tail_line_at(text, first.next);
        if (!second.ended) return kCleanRecordMark.starts_with(second.content) ? pos : first.next;
        if (second.content != kCleanRecordMark) {
            pos = first.next;  // a line that stands alone
            continue;
        }
        size_t next = second.next;
        for (int k = 0; k < kCleanRecordFillers; ++k) {
            if (next >= text.size()) return pos;
            const TailLine filler = tail_line_at(text, next);
            // A part line that is not empty is another record's start: this one ended before it.
            if (!filler.ended) return filler.content.empty() ? pos : next;
            if (!filler.content.empty()) break;  // a record with fewer lines, as index_trim_offset takes it
            next = filler.next;
        }
        pos = next;
    }
    return text.size();
}

// Where the line `count` lines after `start` begins (the text's end when it has fewer).
size_t lines_after(std::string_view text, size_t start, int count) {
    for (int k = 0; k < count && start < text.size(); ++k) start = index_line_at(text, start).next;
    return start;
}

}  // namespace

size_t index_whole_length(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == kCtrlZ) --end;
    std::vector<size_t> starts;
    size_t torn = torn_record_start(text.substr(0, end), 0, starts);
    if (torn == end) return text.size();
    // What is left must end in whole records too: a record damaged before may have run on into the
    // part taken away. Up to a record start whose lines, as many as a record has, all lie in what is
    // left, the walk goes as before; it is taken up again from there.
    while (torn < end) {
        end = torn;
        while (!starts.empty() && lines_after(text, starts.back(), kLongestRecordLines) > end)
            starts.pop_back();
        const size_t from = starts.empty() ? 0 : starts.back();
        if (!starts.empty()) starts.pop_back();
        torn = torn_record_start(text.substr(0, end), from, starts);
    }
    return end;
}

namespace {

constexpr size_t kNone = std::string_view::npos;
// The marker line and what follows a clean record's id, as the check writes them.
constexpr std::string_view kMarkerLine = "qfstartmsg\r\n";
constexpr std::string_view kCleanRecordRest = "!not spam\r\n\r\n\r\n\r\n";
// How many records cut off in a row are looked through to the whole record behind them; and how
// often the text is gone through again for what taking records away showed (an index a kill
// damaged needs one or two; the bound keeps a freak file from costing long).
constexpr int kCutOffInARow = 3;
constexpr int kMostPasses = 64;

size_t common_prefix(std::string_view a, std::string_view b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// A line as the program's writes left it, ended by CR LF: its content, and where the next line
// starts. A write cut between a line's CR and LF left the CR, and the next append ended the line
// with its own CR LF (see append_durably): such a line ends in CR CR LF.
struct WrittenLine {
    std::string_view content;
    size_t next;
    bool cut_in_line_break;
};

std::optional<WrittenLine> written_line_at(std::string_view text, size_t start) {
    if (start >= text.size()) return std::nullopt;
    const IndexLine here = index_line_at(text, start);
    if (text[here.next - 1] != '\n' || !here.line.ends_with('\r')) return std::nullopt;
    std::string_view content = here.line.substr(0, here.line.size() - 1);
    const bool cut = content.ends_with('\r');
    if (cut) content.remove_suffix(1);
    if (content.find('\r') != std::string_view::npos) return std::nullopt;
    return WrittenLine{content, here.next, cut};
}

// The start of an id: printable characters without blanks, as server ids are.
bool is_id_start(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

// Where the spam record at `start` ends when it is whole as its readers take it (see
// for_each_id_line), kNone otherwise. Neither its id nor its account ends in a marker (the ids the
// check writes end in digits, and no account is named so): a marker there is that of a record
// written behind one cut off in or right after its marker, id or account line. With
// `as_the_check_writes`, its lines end in CR LF and its id is one the check completed.
size_t whole_spam_end(std::string_view text, size_t start, bool as_the_check_writes) {
    if (start >= text.size()) return kNone;
    const IndexLine marker = index_line_at(text, start);
    if (line_content(marker.line) != kSpamRecordMarker || text[marker.next - 1] != '\n') return kNone;
    std::string_view fields[kSpamRecordFields];
    size_t next = marker.next;
    for (std::string_view& field : fields) {
        if (next >= text.size()) return kNone;
        const IndexLine line = index_line_at(text, next);
        if (text[line.next - 1] != '\n' || (as_the_check_writes && !line.line.ends_with('\r'))) return kNone;
        field = line_content(line.line);
        if (field.find('\r') != std::string_view::npos) return kNone;
        next = line.next;
    }
    if (!fields[kSpamRecordFields - 1].ends_with(' ')) return kNone;
    if (fields[0].ends_with(kSpamRecordMarker) || fields[1].ends_with(kSpamRecordMarker)) return kNone;
    if (as_the_check_writes && !is_completed_id(fields[0])) return kNone;
    return next;
}

// Where the clean record at `start` ends when it is whole as the check writes it, kNone otherwise.
size_t whole_clean_end(std::string_view text, size_t start) {
    const std::optional<WrittenLine> id = written_line_at(text, start);
    if (!id || id->cut_in_line_break || !is_completed_id(id->content)) return kNone;
    return text.substr(id->next).starts_with(kCleanRecordRest) ? id->next + kCleanRecordRest.size() : kNone;
}

// What is left of a line that a write cut off: the start of field `field` of a spam record (0 its
// id; -1 the id of a clean record), perhaps with the CR of its line break.
bool is_cut_field(std::string_view left, int field) {
    const bool with_cr = left.ends_with('\r');
    if (with_cr) left.remove_suffix(1);
    if (left.find('\r') != std::string_view::npos) return false;
    if (field > 0) return true;
    if (with_cr) return is_completed_id(left);
    return is_id_start(left);
}

// What a write cut part way left of a record: the bytes [from, to) go, and the record after it
// starts at `next`. A record whose lines were all written, the last one cut between its CR and LF,
// only loses the CR its line then got twice (`mended`); any other goes whole.
struct CutRecord {
    size_t from = kNone, to = kNone, next = kNone;
    bool mended = false;
    explicit operator bool() const { return from != kNone; }
};

CutRecord taken_away(size_t start, size_t next) { return {start, next, next, false}; }

CutRecord cut_off_record_at(std::string_view text, size_t start, int depth);

// Whether records as the check writes them start at `start`: a whole one, or one cut off with
// records behind it.
bool records_start_at(std::string_view text, size_t start, int depth) {
    return whole_spam_end(text, start, true) != kNone || whole_clean_end(text, start) != kNone ||
           (depth > 0 && cut_off_record_at(text, start, depth - 1));
}

// Where the next record starts when a write cut off the line at `start` (field `field` of its
// record) and the next record's first line came onto it without a line break of its own (the
// program's appends add one, but a record written onto the cut line is no less whole): `line` is
// the line that came of it, without its LF. A cut between the line's CR and LF leaves that CR in
// it, right before the next record; a record that came onto a line cut before its CR starts with
// its marker at the end of the line. (One that starts with a clean record's id could start
// anywhere in it: that one is not told.)
size_t glued_record_at(std::string_view text, size_t start, std::string_view line, int field, int depth) {
    const std::string_view content = line_content(line);
    if (const size_t cr = content.find('\r'); cr != std::string_view::npos) {
        const size_t next = start + cr + 1;
        return is_cut_field(content.substr(0, cr + 1), field) && records_start_at(text, next, depth) ? next
                                                                                                     : kNone;
    }
    const std::string_view marker = kSpamRecordMarker;
    if (content.size() <= marker.size() || !content.ends_with(marker)) return kNone;
    const size_t next = start + content.size() - marker.size();
    if (!is_cut_field(content.substr(0, content.size() - marker.size()), field)) return kNone;
    return records_start_at(text, next, depth) ? next : kNone;
}

// A record at `start` that a write cut off part way, with records written behind it (none when
// there is no such record).
CutRecord cut_off_record_at(std::string_view text, size_t start, int depth) {
    if (start >= text.size()) return {};
    const size_t in_marker = common_prefix(text.substr(start), kMarkerLine);
    if (in_marker > 0 && in_marker < kMarkerLine.size()) {
        // Cut inside its marker line, which the next append ended with its own CR LF; or onto which
        // a spam record came, whose marker cannot run on from part of one, or any record behind
        // the CR.
        size_t next = start + in_marker;
        const bool ended = text.substr(next).starts_with("\r\n");
        if (ended) next += 2;
        if ((ended || text.substr(next).starts_with(kMarkerLine) || in_marker == kMarkerLine.size() - 1) &&
            records_start_at(text, next, depth))
            return taken_away(start, next);
    }
    if (in_marker == kMarkerLine.size()) {
        // A spam record: its marker, up to four whole lines (the last of them perhaps cut short, or
        // cut in its line break), and then the next record.
        size_t line = start + kMarkerLine.size();
        WrittenLine last{};
        for (int field = 0; field < kSpamRecordFields; ++field) {
            if (line >= text.size()) return {};
            const IndexLine here = index_line_at(text, line);
            if (text[here.next - 1] != '\n') return {};  // the end of the text: no record behind it
            if (const size_t next = glued_record_at(text, line, here.line, field, depth); next != kNone)
                return taken_away(start, next);
            // Right after the marker only a spam record is taken to follow: a clean record there is
            // how the clean records of an older index were converted.
            if ((field > 0 || text.substr(line).starts_with(kMarkerLine)) &&
                records_start_at(text, line, depth))
                return taken_away(start, line);
            // A clean record whose id line ran on from the cut id: that id can no longer be told
            // from what came before it, and goes too. Only an id line that holds the mark of two ids
            // is taken for such a one (an older index converted holds ids of one).
            if (field == 0) {
                const std::string_view ids = line_content(here.line);
                const size_t first = ids.find(kUniqMarker);
                if (first != std::string_view::npos && first > 0 && ids.rfind(kUniqMarker) > first &&
                    whole_clean_end(text, line) != kNone)
                    return taken_away(start, whole_clean_end(text, line));
            }
            const std::optional<WrittenLine> whole = written_line_at(text, line);
            if (!whole || whole->content == kSpamRecordMarker) return {};
            if (field == 0 && !is_id_start(whole->content)) return {};
            last = *whole;
            line = whole->next;
        }
        // Five lines: cut in the received time, which always ends with a blank (an empty one is an
        // older index's clean record, converted), or whole and cut in its line break.
        if (last.content.empty() || !(last.cut_in_line_break || !last.content.ends_with(' '))) return {};
        const bool behind = line < text.size();
        if (behind && !records_start_at(text, line, depth)) return {};
        if (last.content.ends_with(' ')) return {line - 2, line - 1, line, true};
        return behind ? taken_away(start, line) : CutRecord{};
    }
    // A clean record: its id line, and the start of "!not spam" and three empty lines; the line cut
    // inside ended by the next append, or with the next record's marker written onto it.
    const IndexLine id = index_line_at(text, start);
    if (text[id.next - 1] != '\n') return {};
    if (const size_t next = glued_record_at(text, start, id.line, -1, depth); next != kNone)
        return taken_away(start, next);
    const std::optional<WrittenLine> whole = written_line_at(text, start);
    if (!whole || !is_completed_id(whole->content)) return {};
    size_t next = whole->next;
    if (!whole->cut_in_line_break) {
        const size_t written = common_prefix(text.substr(next), kCleanRecordRest);
        if (written == kCleanRecordRest.size()) return {};  // whole
        // A line begun but not ended may as well be the first line of the next record (an id can
        // start as "!not spam" does): a whole record starting there wins.
        const size_t last_lf = kCleanRecordRest.substr(0, written).rfind('\n');
        const size_t line_start = next + (last_lf == std::string_view::npos ? 0 : last_lf + 1);
        if (line_start < next + written && records_start_at(text, line_start, 0))
            return taken_away(start, line_start);
        next += written;
        if (written > 0 && kCleanRecordRest[written - 1] != '\n' && text.substr(next).starts_with("\r\n")) {
            if (written == kCleanRecordRest.size() - 1) {
                // Cut between its last CR and LF: whole but for that CR, which the line got twice.
                if (next + 2 < text.size() && !records_start_at(text, next + 2, depth)) return {};
                return {next, next + 1, next + 2, true};
            }
            next += 2;
        }
    }
    if (!records_start_at(text, next, depth)) return {};
    return taken_away(start, next);
}

}  // namespace

CutOffRecords index_without_cut_off_records(std::string_view text) {
    CutOffRecords out;
    out.text = text;
    // A record cut off with more records cut off in a row behind it than the look goes is found
    // once those are gone: the text is gone through again until nothing more is found.
    for (int pass = 0; pass < kMostPasses; ++pass) {
        const std::string before = std::move(out.text);
        out.text.clear();
        size_t kept_from = 0;
        size_t found = 0;
        for (size_t start = 0; start < before.size();) {
            size_t end = whole_spam_end(before, start, false);
            if (end == kNone) end = whole_clean_end(before, start);
            if (end != kNone) {
                start = end;
                continue;
            }
            if (const CutRecord cut = cut_off_record_at(before, start, kCutOffInARow)) {
                out.text.append(before, kept_from, cut.from - kept_from);
                kept_from = cut.to;
                start = cut.next;
                ++(cut.mended ? out.mended : out.records);
                ++found;
                continue;
            }
            start = index_line_at(before, start).next;  // a line that stands alone, as its readers read it
        }
        out.text.append(before, kept_from, std::string::npos);
        if (found == 0) break;
    }
    return out;
}

void trim_message_index(Main& m) {
    const std::string path = index_path(m);
    if (!FileExists(path)) return;
    // Of a file over the total cap its newest records are read: when they alone are over 75000
    // lines, the lines the cut keeps are all among them, and the cut is the one the whole file
    // would get; otherwise the file is kept as it is. But an index over the cap whose records fit
    // with their fields cut is read whole so, and written back so below: every record is kept.
    std::string text, error;
    bool partial = false;
    bool fields_cut = false;
    if (!read_index_for_rewrite(m, path, text, error, partial, fields_cut)) {
        write_log(m, "Error - could not read index2.txt: " + error);
        return;
    }
    // Only the file's own end can be cut off: a read that left something out (a line over the cap)
    // does not end where the file does, and is not judged.
    struct stat st {};
    const bool read_whole =
        fields_cut || (::lstat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == text.size());
    const size_t whole = read_whole ? index_whole_length(text) : text.size();
    const bool cut_off = whole < text.size();
    if (cut_off) {
        write_log(m,
                  "index2.txt ends in a record cut off by an interrupted write - taking away its last " +
                      std::to_string(text.size() - whole) +
                      " byte(s), back to its last whole record; the next check looks at that message again");
        text.resize(whole);
    }
    bool repaired = cut_off || fields_cut;
    if (read_whole) {
        CutOffRecords kept = index_without_cut_off_records(text);
        if (kept.mended > 0) {
            write_log(m, "index2.txt holds " + std::to_string(kept.mended) +
                             " record(s) whose last line break an interrupted write cut - mending them");
        }
        if (kept.records > 0) {
            write_log(m, "index2.txt holds " + std::to_string(kept.records) +
                             " record(s) cut off by an interrupted write, with later records behind them - "
                             "taking them away (" +
                             std::to_string(text.size() - kept.text.size() - kept.mended) +
                             " byte(s)); the next check looks at their messages again");
        }
        if (kept.records > 0 || kept.mended > 0) {
            text = std::move(kept.text);
            repaired = true;
        }
    }
    const size_t lines = count_index_lines(text);
    write_log(m, "index2.txt " + std::to_string(lines) + " lines long");
    size_t offset = 0;
    if (lines > kIndexTrimAbove) {
        write_log(m, "index2.txt over 75000 lines long - pruning to 60000");
        // The cut is made from what was read: of a file over the read cap, the records before its
        // last bytes go with it.
        if (partial) {
            write_log(m, "index2.txt is rewritten with the newest 60000 lines of its last " +
                             std::to_string(kIndexFileCap) + " bytes; its older records are taken away");
            tell_user(m, index_read_in_part_notice(path, kIndexFileCap, false));
        }
        offset = index_trim_offset(text);
    } else if (!repaired) {
        if (partial) {
            write_log(m, "index2.txt is left as it is; only its newest records count");
            tell_user(m, index_read_in_part_notice(path, kIndexFileCap, true));
        }
        return;
    }
    if (!replace_file_atomically(path, std::string_view(text).substr(offset), 0600, &error))
        write_log(m, "Error - could not rewrite index2.txt: " + error);
}

}  // namespace qf
