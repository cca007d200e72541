#include "mailcheck/message_index.h"

#include <sys/stat.h>

#include <QLocale>
#include <QString>
#include <algorithm>
#include <ctime>
#include <span>
#include <vector>

#include "core/log_writer.h"
#include "core/message_id.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/durable_file.h"
#include "platform/files.h"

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
    if (!append_durably(index_path(m), record, error)) {
        index_write_failed(m, error);
        return false;
    }
    count_records(m, record);
    return true;
}

}  // namespace

std::string index_path(const Main& m) { return m.settings.spam_bin + "/index2.txt"; }

bool read_index_file(Main& m, const std::string& path, std::string& text, std::string& error) {
    CappedRead capped;
    if (!read_lines_capped(path, LineCaps{kIndexLineCap, static_cast<size_t>(-1), true}, text, capped, error))
        return false;
    if (capped.long_lines > 0) {
        const size_t slash = path.rfind('/');
        write_log(m, (slash == std::string::npos ? path : path.substr(slash + 1)) + " holds " +
                         std::to_string(capped.long_lines) + " damaged line(s) longer than " +
                         std::to_string(kIndexLineCap) + " bytes - read cut to that length");
    }
    return true;
}

std::string record_field(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '\0' || c == kCtrlZ) c = ' ';
    }
    return out;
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
    std::string r = record_field(message_id);
    r += "\r\n";
    r += kCleanRecordMark;
    r += "\r\n\r\n\r\n\r\n";
    return r;
}

std::string spam_record_text(std::string_view message_id, std::string_view mail_profile,
                             std::string_view from, std::string_view subject, std::string_view received) {
    std::string r(kSpamRecordMarker);
    r += "\r\n";
    for (const std::string_view field : {message_id, mail_profile, from, subject, received}) {
        r += record_field(field);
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
    if (FileExists(path)) {
        loaded = read_index_file(m, path, text, error);
        if (!loaded) write_log(m, "Error - could not read index2.txt: " + error);
    }
    write_log(m, "Checking for bogus EOF in index2.txt");
    if (!loaded) return;  // what was loaded before still counts
    if (text.find(kCtrlZ) != std::string::npos) {
        write_log(m, "EOF found in index2.txt - removing!");
        text.erase(std::remove(text.begin(), text.end(), kCtrlZ), text.end());
        text += "\r\n";
        if (!replace_file_atomically(path, text, 0600, &error))
            write_log(m, "Error - could not rewrite index2.txt: " + error);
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
    if (!append_.wait(records, error)) {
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

void trim_message_index(Main& m) {
    const std::string path = index_path(m);
    if (!FileExists(path)) return;
    std::string text, error;
    if (!read_index_file(m, path, text, error)) {
        write_log(m, "Error - could not read index2.txt: " + error);
        return;
    }
    // Only the file's own end can be cut off: a read that left something out (a line over the cap)
    // does not end where the file does, and is not judged.
    struct stat st {};
    const bool read_whole = ::lstat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == text.size();
    const size_t whole = read_whole ? index_whole_length(text) : text.size();
    const bool cut_off = whole < text.size();
    if (cut_off) {
        write_log(m,
                  "index2.txt ends in a record cut off by an interrupted write - taking away its last " +
                      std::to_string(text.size() - whole) +
                      " byte(s), back to its last whole record; the next check looks at that message again");
        text.resize(whole);
    }
    const size_t lines = count_index_lines(text);
    write_log(m, "index2.txt " + std::to_string(lines) + " lines long");
    size_t offset = 0;
    if (lines > kIndexTrimAbove) {
        write_log(m, "index2.txt over 75000 lines long - pruning to 60000");
        offset = index_trim_offset(text);
    } else if (!cut_off) {
        return;
    }
    if (!replace_file_atomically(path, std::string_view(text).substr(offset), 0600, &error))
        write_log(m, "Error - could not rewrite index2.txt: " + error);
}

}  // namespace qf
