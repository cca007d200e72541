// The program's settings store: text values addressed by section and key, kept in one INI-format
// file that is private to the user ($XDG_CONFIG_HOME/quillfen/settings.ini, folder 0700, file
// 0600).
//
// Section and key names compare without regard to the case of ASCII letters ("global" and
// "Global" reach the same value); values keep their case and every byte. A value can hold any
// text: blanks at its ends, "=", "[", ";", quotes, non-ASCII letters and line breaks are escaped
// in the file and restored on reading, so no value can create or change another key.
//
// A short-lived second process (a recovery link, a sender request) writes the same file while the
// filter runs. So every write takes the lock file, reads the file afresh, changes only what it was
// asked to change and replaces the file atomically; reads come from a copy that is refreshed
// whenever the file has been replaced.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bounded_read.h"

namespace qf {

// Caps on reading the settings file, sized to what the program's own files reach. The file holds
// the Global keys, ten account profiles and the four numbered lists; no list is read past key
// 32767, and only the known senders (a CSV import of tens of thousands of addresses) come near
// that. Fifty thousand list entries of a long address each take about 2 MB, every list filled to
// its last key with such entries under 6 MB: below the size cap. The name cap counts sections and
// keys: every list full to its last key is 131072 of them, half the cap. A file over a cap was
// damaged or made by hand: what is over is left out of the read, as damage, and the program never
// writes a file over them. Of a file past the name cap, the names the program reads are still read
// wherever they stand (within the size cap), so no number of other names ahead of them hides the
// user's settings; the others are held only up to the cap. A line costs a few dozen bytes beside
// its text, so the name cap, not the size cap, bounds a file of short lines: at the caps a read
// holds at most twice the cap's names, costs a few tens of MB and a fraction of a second, whatever
// the lines are like.
inline constexpr size_t kSettingsLineCap = 64 * 1024;
inline constexpr size_t kSettingsFileCap = 8u * 1024 * 1024;
inline constexpr size_t kSettingsNameCap = 262144;

// What a file read only in part keeps of what was read: at most half of each cap, so that every
// later save has room for the other half.
inline constexpr size_t kSettingsKeptBytesAfterCut = kSettingsFileCap / 2;
inline constexpr size_t kSettingsKeptNamesAfterCut = kSettingsNameCap / 2;

// The names the program reads: a section's key it looks at. Only these count toward the name cap
// while a file is read, and of a file read only in part only these are kept (the rest stays in the
// damaged copy).
using SettingsReadNames = std::function<bool(std::string_view section, std::string_view key)>;

// What was wrong with a settings file that could only partly be read.
struct SettingsDamage {
    int unreadable_lines = 0;  // lines that are neither a section, a key nor a comment
    int duplicates = 0;        // keys (or section headers) that appear more than once
    bool cut_short = false;    // the file does not end where the program ends its files
    int long_lines = 0;        // lines over kSettingsLineCap, left out
    bool over_size = false;    // the file is over kSettingsFileCap: only the lines before it were read
    bool over_names = false;   // the file names more than kSettingsNameCap sections and keys: past
                               // that many, only the names the program reads were read (without
                               // such names given, only the lines before the first name over it)
    bool damaged() const {
        return unreadable_lines > 0 || duplicates > 0 || cut_short || long_lines > 0 || over_size ||
               over_names;
    }
    std::string describe() const;
};

// Every section and key of the store, in file order. Mutations keep the lookup tables current.
class SettingsData {
  public:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    // The stored value, or nothing when the section or the key is missing.
    const std::string* find(std::string_view section, std::string_view key) const;
    std::string get(std::string_view section, std::string_view key,
                    std::string_view default_value = {}) const;
    bool has_section(std::string_view section) const;
    const std::vector<Section>& sections() const { return sections_; }

    // Stores the value, creating the section and key as needed; false (and no change) when a
    // name is not one the file can hold (see valid_name).
    bool set(std::string_view section, std::string_view key, std::string_view value);
    // Removes one key / a whole section; true when something was there.
    bool remove(std::string_view section, std::string_view key);
    bool remove_section(std::string_view section);

    // Names hold no control characters, none of "[", "]" and "=", do not start with ";" or "#"
    // and have no blanks at either end.
    static bool valid_name(std::string_view name);

    // The file form, and reading it back. parse() loads whatever it can and records in `damage`
    // what it could not; with `reads` given, only the names it takes count toward the name cap.
    std::string serialize() const;
    static SettingsData parse(std::string_view text, SettingsDamage* damage = nullptr,
                              const SettingsReadNames& reads = {});

    // Sections and keys held, together.
    size_t name_count() const;

    // What a file read only in part keeps: the keys `reads` takes (all when it is empty), within
    // kSettingsKeptBytesAfterCut bytes and kSettingsKeptNamesAfterCut names. Small sections (the
    // program's own settings, its accounts) go first and whole; of the others, each keeps its keys
    // in file order up to the first that no longer fits (so a numbered list stays a list from its
    // first key), and the sections after it what is left.
    SettingsData kept_after_cut(const SettingsReadNames& reads) const;

  private:
    // Where each of a row of names stands, found without regard to the case of ASCII letters. The
    // slots hold positions only (no copy of a name), so a key costs the index a few bytes.
    class NameIndex {
      public:
        // The position of `name`, or npos; `name_at(position)` gives the name held there.
        template <typename NameAt>
        size_t find(std::string_view name, const NameAt& name_at) const;
        // Adds the name held at `position` (not held yet).
        template <typename NameAt>
        void add(size_t position, const NameAt& name_at);
        // Indexes the names at positions 0 .. count - 1 afresh.
        template <typename NameAt>
        void rebuild(size_t count, const NameAt& name_at);

      private:
        template <typename NameAt>
        void place(size_t position, const NameAt& name_at);

        std::vector<uint32_t> slots_;  // position + 1; 0 for a free slot
        size_t count_ = 0;
    };

    size_t section_index(std::string_view section) const;  // npos when missing
    size_t add_section(std::string_view section);
    // The key's position in section `s`, added (with an empty value) when missing; `added` tells.
    size_t key_position(size_t s, std::string_view key, bool& added);
    void rebuild_index(size_t section);

    std::vector<Section> sections_;
    NameIndex section_lookup_;
    std::vector<NameIndex> key_lookup_;  // per section
};

class SettingsStore {
  public:
    // Receives a line for the log when the file is damaged or cannot be read or written.
    using ProblemSink = std::function<void(const std::string&)>;

    explicit SettingsStore(std::string path, ProblemSink on_problem = {});

    // $XDG_CONFIG_HOME/quillfen/settings.ini (XDG_CONFIG_HOME defaults to ~/.config).
    static std::string default_path();

    const std::string& path() const { return path_; }
    void set_problem_sink(ProblemSink sink) { on_problem_ = std::move(sink); }
    // Receives what the user is to be told, not only the log: the file read only in part (damaged)
    // and where its copy was kept, a link or pipe in its place, a pipe moved aside. Without one,
    // those lines go to the problem sink.
    void set_notice_sink(ProblemSink sink) { on_notice_ = std::move(sink); }
    // The names the program reads: only these count toward the name cap while the file is read,
    // and a file read only in part keeps only these.
    void set_read_names(SettingsReadNames reads) { read_names_ = std::move(reads); }

    // The file the settings are read from and written to: the path itself, or, when it is a
    // symbolic link of the user's to a regular file of the user's (settings kept with the user's
    // other settings elsewhere and linked in), the file it leads to. Any other link is not followed.
    std::string file_path() const;

    // The stored text, or `default_value` when the section or key is missing.
    std::string get_setting(std::string_view section, std::string_view key,
                            std::string_view default_value = {}) const;
    bool has_setting(std::string_view section, std::string_view key) const;

    // Each write is one locked read-change-replace of the file. A false result means the file
    // could not be written (or a name was not valid); the old file is then intact and
    // last_error() says why.
    bool save_setting(std::string_view section, std::string_view key, std::string_view value);
    bool delete_setting(std::string_view section, std::string_view key);
    bool delete_setting(std::string_view section);

    // Several changes, or a change that depends on what is stored (the next free slot of a list),
    // as one locked read-change-replace: `change` works on the freshly read settings.
    bool update(const std::function<void(SettingsData&)>& change);

    // A copy of everything as stored now.
    SettingsData snapshot() const;
    // Everything as stored now, without a copy; valid until the store is next used.
    const SettingsData& view() const;

    // A number that changes whenever what the store reads changes: a write through this store, or
    // the file replaced by another process (looked at now). Equal numbers mean the same settings.
    uint64_t generation() const;

    const std::string& last_error() const { return last_error_; }
    // Why the file cannot be read now; "" when it can be, or when there is none yet.
    std::string read_problem() const;

    // Removes the temporary files that writes killed before their rename left beside the settings
    // file and its damaged copy (and beside the file the user's link leads to), under the lock, so
    // no write or copy that goes on is touched; each one is reported. Called at every start: a damaged
    // file's copy is made when the file is read, so one read may leave them where no write follows.
    void remove_leftovers() const;

    // Tests only: runs between writing the temporary file and renaming it; false abandons the
    // write as a failure.
    void set_before_replace_for_test(std::function<bool()> hook) { before_replace_ = std::move(hook); }
    // Tests only: runs at each step of keeping a damaged file's copy ("damaged copy written",
    // "damaged copy linked", "damaged copy named", "damaged copy kept") and of a write ("settings
    // written", before its rename), so that a test can end the process there.
    void set_step_hook_for_test(std::function<void(std::string_view step)> hook) {
        step_hook_ = std::move(hook);
    }

  private:
    struct FileStamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        int64_t mtime_ns = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct FileContent {
        bool ok = false;  // read (or missing, which reads as empty)
        bool missing = false;
        std::string bytes;  // what was read, within the caps
        CappedRead capped;  // what the caps left out
        FileStamp stamp;    // of the file read, or of a link found in its place
        FileRefusal refusal = FileRefusal::none;
        std::string error;
    };

    FileContent read_file(const std::string& file) const;
    // file_path() for the name's own status `named` (taken with lstat).
    std::string file_behind(const struct stat& named) const;
    std::optional<FileStamp> current_stamp() const;
    void refresh() const;
    // Keeps a copy of damaged content beside the file as "<file>.damaged", owner-only, in place of
    // any copy of earlier damage; the copy's path, or nothing when it could not be written.
    std::optional<std::string> keep_damaged_copy(const std::string& bytes) const;
    // The same for a file that was read only in part: the copy is the file itself (given the copy's
    // name too), when it is still the file with `stamp`. Both are made under the store's lock.
    std::optional<std::string> keep_damaged_copy_of_file(const FileStamp& stamp) const;
    // Loads what can be read, keeps a copy of a damaged file and reports it once. The copy is made
    // under the store's lock; `locked`: the caller holds it already.
    SettingsData load(const FileContent& content, bool locked, bool* copy_failed) const;
    void report(const std::string& line) const;
    void tell(const std::string& line) const;
    void step(std::string_view name) const;
    // Says once per link that a link in the file's place is not read.
    void report_link(const FileContent& content) const;
    std::vector<std::string> stale_temporary_files(const std::string& file) const;
    // `say`: each file removed is reported.
    void remove_stale_temporary_files(const std::string& file, bool say) const;
    bool fail(std::string error);

    std::string path_;
    ProblemSink on_problem_;
    ProblemSink on_notice_;
    SettingsReadNames read_names_;
    std::function<bool()> before_replace_;
    std::function<void(std::string_view)> step_hook_;
    std::string last_error_;

    mutable SettingsData cache_;
    mutable std::optional<FileStamp> cache_stamp_;  // stamp of the file the cache was read from
    mutable bool cache_valid_ = false;
    mutable uint64_t generation_ = 0;           // counts the changes of the cache
    mutable std::set<size_t> reported_damage_;  // hashes of damaged contents already reported
    mutable std::string last_read_error_;
    mutable std::optional<FileStamp> reported_link_;
};

}  // namespace qf
