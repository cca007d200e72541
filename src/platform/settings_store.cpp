#include "platform/settings_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/ascii_case.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/files.h"

namespace qf {

namespace {

constexpr size_t npos = static_cast<size_t>(-1);
constexpr std::string_view kHeaderLine = "; Quillfen settings";
// The last line of every file the program writes; a file without it was cut short.
constexpr std::string_view kEndLine = "; end";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

constexpr char kHex[] = "0123456789ABCDEF";

std::string escape_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        const bool end_blank = c == ' ' && (i == 0 || i + 1 == value.size());
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (is_control(c) || end_blank) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A backslash that starts no known escape stands for itself.
std::string unescape_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        if (next == '\\') {
            out += '\\';
            ++i;
        } else if (next == 'r') {
            out += '\r';
            ++i;
        } else if (next == 'n') {
            out += '\n';
            ++i;
        } else if (next == 't') {
            out += '\t';
            ++i;
        } else if (next == 'x' && i + 3 < text.size() && hex_digit(text[i + 2]) >= 0 &&
                   hex_digit(text[i + 3]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
            i += 3;
        } else {
            out += '\\';
        }
    }
    return out;
}

std::string basename_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Holds the store's lock file for one write. The lock goes with the process, so a writer that
// dies never leaves the store locked.
class WriteLock {
  public:
    explicit WriteLock(const std::string& path) {
        // A link in the lock file's place is not followed (opening would create its target), and a
        // pipe or another user's file (who could hold the lock for ever) is not used either.
        std::string why;
        fd_ = open_file(path, O_RDWR | O_CREAT, FilePlace::own_folder, why);
        if (fd_ < 0) {
            error_ = "cannot open the lock file " + path + ": " + why;
            return;
        }
        // Another writer holds the lock for a few milliseconds; ten seconds means it hangs.
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error_ = "cannot lock " + path + ": " + errno_text(errno);
                return;
            }
            const timespec pause{0, 5'000'000};
            ::nanosleep(&pause, nullptr);
        }
        error_ = "another program has held " + path + " for more than ten seconds";
    }
    ~WriteLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool locked() const { return locked_; }
    const std::string& error() const { return error_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
    std::string error_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// SettingsDamage

std::string SettingsDamage::describe() const {
    std::string out;
    const auto add = [&out](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    if (unreadable_lines > 0) add(std::to_string(unreadable_lines) + " unreadable line(s)");
    if (duplicates > 0) add(std::to_string(duplicates) + " repeated name(s)");
    if (cut_short) add("cut short");
    if (long_lines > 0)
        add(std::to_string(long_lines) + " line(s) over " + std::to_string(kSettingsLineCap) +
            " bytes left out");
    if (over_size) add("larger than " + std::to_string(kSettingsFileCap) + " bytes, read only that far");
    if (over_names)
        add("more than " + std::to_string(kSettingsNameCap) +
            " sections and keys; past that many only the settings Quillfen reads were read");
    return out;
}

// ---------------------------------------------------------------------------------------------
// SettingsData

bool SettingsData::valid_name(std::string_view name) {
    if (name.empty() || name.size() > 255) return false;
    if (name.front() == ';' || name.front() == '#') return false;
    if (name.front() == ' ' || name.back() == ' ') return false;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_control(c) || c == '[' || c == ']' || c == '=') return false;
    }
    return true;
}

namespace {

// FNV-1a over the name with ASCII letters folded: equal for names that compare equal.
uint64_t folded_hash(std::string_view name) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(ascii_lower(c));
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

template <typename NameAt>
size_t SettingsData::NameIndex::find(std::string_view name, const NameAt& name_at) const {
    if (slots_.empty()) return npos;
    const size_t mask = slots_.size() - 1;
    for (size_t i = folded_hash(name) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots_[i];
        if (slot == 0) return npos;
        if (equal_ignoring_case(name_at(slot - 1), name)) return slot - 1;
    }
}

template <typename NameAt>
void SettingsData::NameIndex::place(size_t position, const NameAt& name_at) {
    const size_t mask = slots_.size() - 1;
    size_t i = folded_hash(name_at(position)) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(position + 1);
}

template <typename NameAt>
void SettingsData::NameIndex::add(size_t position, const NameAt& name_at) {
    // At most half the slots are taken, so a search soon meets a free one.
    if ((count_ + 1) * 2 > slots_.size()) {
        const std::vector<uint32_t> old =
            std::exchange(slots_, std::vector<uint32_t>(std::max<size_t>(16, slots_.size() * 2), 0));
        for (const uint32_t slot : old) {
            if (slot != 0) place(slot - 1, name_at);
        }
    }
    place(position, name_at);
    ++count_;
}

template <typename NameAt>
void SettingsData::NameIndex::rebuild(size_t count, const NameAt& name_at) {
    size_t size = 16;
    while (size < count * 2 + 2) size *= 2;
    slots_.assign(size, 0);
    for (size_t p = 0; p < count; ++p) place(p, name_at);
    count_ = count;
}

size_t SettingsData::section_index(std::string_view section) const {
    return section_lookup_.find(section, [this](size_t p) -> std::string_view { return sections_[p].name; });
}

size_t SettingsData::add_section(std::string_view section) {
    const size_t s = sections_.size();
    sections_.push_back(Section{std::string(section), {}});
    key_lookup_.emplace_back();
    section_lookup_.add(s, [this](size_t p) -> std::string_view { return sections_[p].name; });
    return s;
}

size_t SettingsData::key_position(size_t s, std::string_view key, bool& added) {
    auto& entries = sections_[s].entries;
    const auto key_at = [&entries](size_t p) -> std::string_view { return entries[p].key; };
    const size_t found = key_lookup_[s].find(key, key_at);
    added = found == npos;
    if (!added) return found;
    entries.push_back(Entry{std::string(key), {}});
    key_lookup_[s].add(entries.size() - 1, key_at);
    return entries.size() - 1;
}

void SettingsData::rebuild_index(size_t section) {
    const auto& entries = sections_[section].entries;
    key_lookup_[section].rebuild(entries.size(),
                                 [&entries](size_t p) -> std::string_view { return entries[p].key; });
}

const std::string* SettingsData::find(std::string_view section, std::string_view key) const {
    const size_t s = section_index(section);
    if (s == npos) return nullptr;
    const auto& entries = sections_[s].entries;
    const size_t k =
        key_lookup_[s].find(key, [&entries](size_t p) -> std::string_view { return entries[p].key; });
    return k == npos ? nullptr : &entries[k].value;
}

std::string SettingsData::get(std::string_view section, std::string_view key,
                              std::string_view default_value) const {
    const std::string* value = find(section, key);
    return value != nullptr ? *value : std::string(default_value);
}

bool SettingsData::has_section(std::string_view section) const { return section_index(section) != npos; }

size_t SettingsData::name_count() const {
    size_t count = sections_.size();
    for (const Section& section : sections_) count += section.entries.size();
    return count;
}

bool SettingsData::set(std::string_view section, std::string_view key, std::string_view value) {
    if (!valid_name(section) || !valid_name(key)) return false;
    size_t s = section_index(section);
    if (s == npos) s = add_section(section);
    bool added = false;
    sections_[s].entries[key_position(s, key, added)].value.assign(value);
    return true;
}

bool SettingsData::remove(std::string_view section, std::string_view key) {
    const size_t s = section_index(section);
    if (s == npos) return false;
    auto& entries = sections_[s].entries;
    const size_t k =
        key_lookup_[s].find(key, [&entries](size_t p) -> std::string_view { return entries[p].key; });
    if (k == npos) return false;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(k));
    rebuild_index(s);
    return true;
}

bool SettingsData::remove_section(std::string_view section) {
    const size_t s = section_index(section);
    if (s == npos) return false;
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(s));
    key_lookup_.erase(key_lookup_.begin() + static_cast<std::ptrdiff_t>(s));
    section_lookup_.rebuild(sections_.size(),
                            [this](size_t p) -> std::string_view { return sections_[p].name; });
    return true;
}

std::string SettingsData::serialize() const {
    std::string out(kHeaderLine);
    out += '\n';
    for (const auto& section : sections_) {
        out += "\n[" + section.name + "]\n";
        for (const auto& entry : section.entries) {
            out += entry.key;
            out += '=';
            out += escape_value(entry.value);
            out += '\n';
        }
    }
    out += '\n';
    out += kEndLine;
    out += '\n';
    return out;
}

SettingsData SettingsData::kept_after_cut(const SettingsReadNames& reads) const {
    // A section this small is one of the program's own settings or an account, never a list.
    constexpr size_t kSmallSectionBytes = 64 * 1024;
    constexpr size_t kSmallSectionNames = 1024;
    const auto kept_key = [&reads](const Section& section, const Entry& entry) {
        return !reads || reads(section.name, entry.key);
    };
    const auto line_bytes = [](const Entry& entry) { return entry.key.size() + escape_value(entry.value).size() + 2; };
    size_t bytes = kHeaderLine.size() + kEndLine.size() + 4;
    size_t names = 0;
    // How many of each section's kept keys go (from its first on); npos: the section is left out.
    std::vector<size_t> taken(sections_.size(), npos);
    for (size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        size_t section_bytes = section.name.size() + 4;
        size_t section_names = 1;
        size_t keys = 0;
        for (const Entry& entry : section.entries) {
            if (!kept_key(section, entry)) continue;
            section_bytes += line_bytes(entry);
            ++section_names;
            ++keys;
        }
        if ((reads && keys == 0) || section_bytes > kSmallSectionBytes || section_names > kSmallSectionNames)
            continue;
        if (bytes + section_bytes > kSettingsKeptBytesAfterCut || names + section_names > kSettingsKeptNamesAfterCut)
            continue;
        bytes += section_bytes;
        names += section_names;
        taken[s] = keys;
    }
    for (size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        if (taken[s] != npos) continue;
        const size_t header = section.name.size() + 4;
        if (bytes + header > kSettingsKeptBytesAfterCut || names + 1 > kSettingsKeptNamesAfterCut) continue;
        size_t keys = 0;
        size_t section_bytes = header;
        size_t section_names = 1;
        for (const Entry& entry : section.entries) {
            if (!kept_key(section, entry)) continue;
            const size_t line = line_bytes(entry);
            if (bytes + section_bytes + line > kSettingsKeptBytesAfterCut ||
                names + section_names + 1 > kSettingsKeptNamesAfterCut)
                break;
            section_bytes += line;
            ++section_names;
            ++keys;
        }
        if (reads && keys == 0) continue;
        bytes += section_bytes;
        names += section_names;
        taken[s] = keys;
    }
    SettingsData kept;
    for (size_t s = 0; s < sections_.size(); ++s) {
        if (taken[s] == npos) continue;
        const Section& section = sections_[s];
        kept.add_section(section.name);
        size_t left = taken[s];
        for (const Entry& entry : section.entries) {
            if (left == 0) break;
            if (!kept_key(section, entry)) continue;
            kept.set(section.name, entry.key, entry.value);
            --left;
        }
    }
    return kept;
}

SettingsData SettingsData::parse(std::string_view text, SettingsDamage* damage,
                                 const SettingsReadNames& reads) {
    SettingsDamage local;
    SettingsDamage& d = damage != nullptr ? *damage : local;
    d = {};
    SettingsData data;
    if (text.empty()) return data;

    // With the names the program reads given, only those count toward the name cap: whatever
    // stands before them in a damaged file, they are read (within the size cap). Other names are
    // held while the names held are under the cap, and left out (as damage) past it. A section
    // counts once it holds a key that counts. Without names given, every name counts.
    const bool every_name_counts = !reads;
    std::vector<bool> section_counts;  // per section held: it holds a key that counts
    size_t held = 0;                   // sections and keys held
    size_t counted = 0;                // of them, those that count toward the cap
    bool end_seen = false;
    size_t current = npos;  // the section the lines belong to; npos before any or after a bad header
    // A section header past the cap: the section is held once a key that counts comes in it.
    std::string_view waiting;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            // The last line never got its line end: its value may be cut, so it is not taken.
            d.cut_short = true;
            break;
        }
        std::string_view raw = text.substr(start, lf - start);
        start = lf + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view line = trim_blanks(raw);
        if (line.empty()) continue;

        bool garbage = false;
        for (const char ch : line)
            garbage = garbage || (is_control(static_cast<unsigned char>(ch)) && ch != '\t');
        if (garbage) {
            ++d.unreadable_lines;
            continue;
        }
        if (line.front() == ';' || line.front() == '#') {
            if (line == kEndLine) end_seen = true;
            continue;
        }
        if (line.front() == '[') {
            const std::string_view name =
                line.back() == ']' ? trim_blanks(line.substr(1, line.size() - 2)) : std::string_view{};
            waiting = {};
            if (!valid_name(name)) {
                current = npos;
                ++d.unreadable_lines;
                continue;
            }
            current = data.section_index(name);
            if (current != npos) {
                ++d.duplicates;  // only headers make sections here: this one came before
                continue;
            }
            if (every_name_counts) {
                if (counted == kSettingsNameCap) {
                    d.over_names = true;
                    break;
                }
                ++counted;
            } else if (held >= kSettingsNameCap) {
                waiting = name;
                d.over_names = true;
                continue;
            }
            // An empty section stays a section, as it was stored.
            current = data.add_section(name);
            section_counts.push_back(every_name_counts);
            ++held;
            continue;
        }
        const size_t eq = line.find('=');
        const std::string_view key =
            eq == std::string_view::npos ? std::string_view{} : trim_blanks(line.substr(0, eq));
        if ((current == npos && waiting.empty()) || eq == std::string_view::npos || !valid_name(key)) {
            ++d.unreadable_lines;
            continue;
        }
        const std::string_view section =
            current != npos ? std::string_view(data.sections_[current].name) : waiting;
        const bool counts = every_name_counts || reads(section, key);
        if (current == npos) {
            // In a section left out so far, as its header came past the cap.
            if (!counts) {
                d.over_names = true;
                continue;
            }
            if (counted + 2 > kSettingsNameCap) {
                d.over_names = true;
                break;
            }
            current = data.add_section(waiting);
            section_counts.push_back(false);
            ++held;
            waiting = {};
        }
        auto& entries = data.sections_[current].entries;
        const size_t held_at = data.key_lookup_[current].find(
            key, [&entries](size_t p) -> std::string_view { return entries[p].key; });
        if (held_at != npos) {
            ++d.duplicates;  // the later line wins
            entries[held_at].value = unescape_value(trim_blanks(line.substr(eq + 1)));
            continue;
        }
        if (!counts) {
            if (held >= kSettingsNameCap) {
                d.over_names = true;
                continue;
            }
        } else {
            const size_t cost = section_counts[current] ? 1 : 2;
            if (counted + cost > kSettingsNameCap) {
                d.over_names = true;
                break;
            }
            counted += cost;
            section_counts[current] = true;
        }
        bool added = false;
        data.sections_[current].entries[data.key_position(current, key, added)].value =
            unescape_value(trim_blanks(line.substr(eq + 1)));
        ++held;
    }
    if (!end_seen) d.cut_short = true;
    return data;
}

// ---------------------------------------------------------------------------------------------
// SettingsStore

SettingsStore::SettingsStore(std::string path, ProblemSink on_problem)
    : path_(std::move(path)), on_problem_(std::move(on_problem)) {}

std::string SettingsStore::default_path() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw != nullptr ? pw->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.config";
    }
    return base + "/quillfen/" + std::string(kSettingsFileName);
}

std::string SettingsStore::file_path() const {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) return path_;
    return file_behind(st);
}

std::string SettingsStore::file_behind(const struct stat& named) const {
    if (!S_ISLNK(named.st_mode) || named.st_uid != ::geteuid()) return path_;
    // One step only, to a regular file under the name the link holds: a chain of links could pass
    // through one of another user's, who would choose which of the user's files is written.
    std::string target(static_cast<size_t>(named.st_size > 0 ? named.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(path_.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return path_;
    target.resize(static_cast<size_t>(n));
    if (target.front() != '/') target = parent_of(path_) + "/" + target;
    struct stat held {};
    if (::lstat(target.c_str(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) return path_;
    // Replaced in its own folder, under its own name: the link stays as the user made it.
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (resolved == nullptr) return path_;
    std::string file(resolved);
    std::free(resolved);
    return file;
}

void SettingsStore::report(const std::string& line) const {
    if (on_problem_) on_problem_(line);
}

void SettingsStore::tell(const std::string& line) const {
    if (on_notice_) {
        on_notice_(line);
    } else {
        report(line);
    }
}

void SettingsStore::step(std::string_view name) const {
    if (step_hook_) step_hook_(name);
}

bool SettingsStore::fail(std::string error) {
    last_error_ = std::move(error);
    report("Settings could not be saved: " + last_error_);
    return false;
}

std::optional<SettingsStore::FileStamp> SettingsStore::current_stamp() const {
    // The name itself, never what a link there points at (which is not read), unless it is the
    // user's own link to the user's own file.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
        const std::string file = file_behind(st);
        if (file != path_ && ::lstat(file.c_str(), &st) != 0) return std::nullopt;
    }
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

SettingsStore::FileContent SettingsStore::read_file(const std::string& file) const {
    FileContent content;
    // Never waits on a pipe under the name, never reads through a link, never takes another
    // user's file for the user's settings.
    std::string why;
    const std::string named = file == path_ ? path_ : path_ + " (the file its link leads to, " + file + ")";
    const int fd = open_file(file, O_RDONLY, FilePlace::own_folder, why, &content.refusal);
    if (fd < 0) {
        if (content.refusal == FileRefusal::missing) {
            content.ok = true;
            content.missing = true;
        } else if (content.refusal == FileRefusal::link || content.refusal == FileRefusal::not_regular) {
            // A link, or anything but a regular file (a pipe, a folder, a device), holds no settings
            // of the user's: the settings start afresh, and the first write puts a file of the
            // program's own in its place.
            content.ok = true;
            content.missing = true;
            if (const std::optional<FileStamp> stamp = current_stamp()) content.stamp = *stamp;
        } else {
            content.error = "cannot read " + named + ": " + why;
        }
        return content;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        content.error = "cannot read " + named + ": " + errno_text(errno);
        ::close(fd);
        return content;
    }
    content.stamp = FileStamp{st.st_dev, st.st_ino, st.st_size,
                              static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    // Read line by line within caps: a hand-edited or damaged file with a huge value or line costs
    // no more memory than a large file the program writes itself.
    std::string error;
    // Room for what is read, at once: a text grown step by step would hold up to twice as much.
    if (st.st_size > 0) content.bytes.reserve(std::min(kSettingsFileCap, static_cast<size_t>(st.st_size)) + 1);
    if (!read_lines_capped(fd, LineCaps{kSettingsLineCap, kSettingsFileCap, false}, content.bytes,
                           content.capped, error)) {
        content.error = "cannot read " + named + ": " + error;
        ::close(fd);
        return content;
    }
    ::close(fd);
    content.ok = true;
    return content;
}

std::optional<std::string> SettingsStore::keep_damaged_copy(const std::string& bytes) const {
    // One copy only, of the newest damage: an older copy would keep values (a password held in
    // the file, say) that the user has changed since. Numbered copies of earlier versions go too.
    const std::string name = path_ + ".damaged";
    const std::string dir = parent_of(path_);
    const std::string numbered = basename_of(name) + "-";
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view entry(e->d_name);
            if (entry.starts_with(numbered)) ::unlink((dir + "/" + std::string(entry)).c_str());
        }
        ::closedir(d);
    }
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<size_t>(st.st_size) == bytes.size()) {
        std::string why;
        const int fd = open_file(name, O_RDONLY, FilePlace::own_folder, why);
        if (fd >= 0) {
            std::string existing(bytes.size(), '\0');
            const ssize_t n = ::read(fd, existing.data(), existing.size());
            const bool same = n == static_cast<ssize_t>(bytes.size()) && existing == bytes;
            if (same && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
            ::close(fd);
            if (same) return name;
        }
    }
    std::string error;
    const auto written = [this] {
        step("damaged copy written");
        return true;
    };
    if (replace_file_atomically(name, bytes, 0600, &error, written)) {
        step("damaged copy kept");
        return name;
    }
    report("A copy of the damaged settings file could not be kept: " + error);
    return std::nullopt;
}

std::optional<std::string> SettingsStore::keep_damaged_copy_of_file(const FileStamp& stamp) const {
    const std::string name = path_ + ".damaged";
    // A name of this process's own (one a killed process of the same number left is replaced); the
    // start's clean-up takes away what a kill leaves under it.
    std::string temp = temporary_file_prefix(name) + "link-" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // A second name for the file as it is (no copy of what may be a very large file), given to the
    // copy's name in one step; only when the file is still the one that was read.
    const std::string file = file_path();
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || st.st_dev != stamp.dev || st.st_ino != stamp.ino) {
        report("A copy of the damaged settings file could not be kept: it changed while it was read");
        return std::nullopt;
    }
    if (::link(file.c_str(), temp.c_str()) != 0) {
        // A copy where the file system gives no second name (the file behind the user's link may be
        // on another one).
        std::string why;
        const int in = open_file(file, O_RDONLY, FilePlace::own_folder, why);
        if (in < 0) {
            report("A copy of the damaged settings file could not be kept: " + why);
            return std::nullopt;
        }
        const TemporaryFile copy =
            copy_to_temporary_file(temporary_file_prefix(name) + "XXXXXX", 0, in, 0600);
        ::close(in);
        if (!copy.ok()) {
            report("A copy of the damaged settings file could not be kept: " + errno_text(copy.err));
            return std::nullopt;
        }
        temp = copy.path;
    }
    step("damaged copy linked");
    const int renamed = ::rename(temp.c_str(), name.c_str());
    const int rename_error = errno;
    step("damaged copy named");
    // A copy that already is this file leaves the second name behind.
    ::unlink(temp.c_str());
    if (renamed != 0) {
        report("A copy of the damaged settings file could not be kept: " + errno_text(rename_error));
        return std::nullopt;
    }
    std::string why;
    if (const int fd = open_file(name, O_RDONLY, FilePlace::own_folder, why); fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    sync_folder(parent_of(name));
    step("damaged copy kept");
    return name;
}

SettingsData SettingsStore::load(const FileContent& content, bool locked, bool* copy_failed) const {
    SettingsDamage damage;
    SettingsData data = SettingsData::parse(content.bytes, &damage, read_names_);
    damage.long_lines = static_cast<int>(content.capped.long_lines);
    damage.over_size = content.capped.over_total;
    if (!damage.damaged()) return data;
    // What was left out of the read is only in the file itself: the copy is made of the file. Under
    // the store's lock, as a write is: the start's clean-up takes away what it finds under the lock,
    // and so never a copy on its way (a read takes no lock otherwise).
    std::optional<std::string> copy;
    {
        std::optional<WriteLock> lock;
        if (!locked) lock.emplace(path_ + ".lock");
        if (lock && !lock->locked()) {
            report("A copy of the damaged settings file could not be kept: " + lock->error());
        } else {
            copy = content.capped.whole() ? keep_damaged_copy(content.bytes)
                                          : keep_damaged_copy_of_file(content.stamp);
        }
    }
    // A file over a cap is damage, or made by hand: what the program reads of it is kept, within
    // half of each cap, and the rest stays in the copy. Kept whole, the read would stay at the cap,
    // and every later save (of this run and of every later one) would be refused as over it.
    const bool cut = damage.over_names || damage.over_size;
    if (cut) data = data.kept_after_cut(read_names_);
    if (!copy && copy_failed != nullptr) *copy_failed = true;
    const size_t key = std::hash<std::string>{}(content.bytes);
    if (reported_damage_.insert(key).second) {
        tell("The settings file " + path_ + " is damaged (" + damage.describe() +
             (cut ? "); what Quillfen reads of it was loaded (the file is rewritten with that alone at the "
                    "next save)"
                  : "); what could be read was loaded") +
             (copy ? " and the damaged file was kept as " + *copy +
                         "; settings in it that were not read count as not set, and the copy holds them"
                   : "; no copy of it could be kept"));
    }
    return data;
}

void SettingsStore::report_link(const FileContent& content) const {
    const bool link = content.refusal == FileRefusal::link;
    if ((!link && content.refusal != FileRefusal::not_regular) || reported_link_ == content.stamp) return;
    reported_link_ = content.stamp;
    if (link)
        tell("The settings file " + path_ +
             " is a symbolic link that is not read through (only a link of yours to a regular file of yours "
             "is): the settings count as missing, and the first setting saved puts a file of Quillfen's own "
             "in the link's place");
    else
        tell("The settings file " + path_ +
             " is not a regular file: the settings count as missing, and the first setting saved moves it "
             "aside as " +
             path_ + ".damaged");
}

void SettingsStore::refresh() const {
    const std::optional<FileStamp> stamp = current_stamp();
    if (cache_valid_ && stamp == cache_stamp_) return;
    const FileContent content = read_file(file_path());
    report_link(content);
    if (!content.ok) {
        // Keep what was read before; say so once per distinct failure.
        if (content.error != last_read_error_) report("Settings could not be read: " + content.error);
        last_read_error_ = content.error;
        return;
    }
    last_read_error_.clear();
    if (content.missing) {
        cache_ = SettingsData{};
        // A link is read again only once it changes.
        cache_stamp_ = content.refusal == FileRefusal::link || content.refusal == FileRefusal::not_regular
                           ? std::optional(content.stamp)
                           : std::nullopt;
    } else {
        cache_ = load(content, false, nullptr);
        cache_stamp_ = content.stamp;
    }
    cache_valid_ = true;
    ++generation_;
}

std::string SettingsStore::read_problem() const {
    refresh();
    return last_read_error_;
}

uint64_t SettingsStore::generation() const {
    refresh();
    return generation_;
}

std::string SettingsStore::get_setting(std::string_view section, std::string_view key,
                                       std::string_view default_value) const {
    refresh();
    return cache_.get(section, key, default_value);
}

bool SettingsStore::has_setting(std::string_view section, std::string_view key) const {
    refresh();
    return cache_.find(section, key) != nullptr;
}

SettingsData SettingsStore::snapshot() const {
    refresh();
    return cache_;
}

const SettingsData& SettingsStore::view() const {
    refresh();
    return cache_;
}

std::vector<std::string> SettingsStore::stale_temporary_files(const std::string& file) const {
    // The settings file's own temporary files, and those of its damaged copy (the copy made whole,
    // or the second name a file over the caps is given first). A file behind the user's link is
    // written in its own folder.
    std::vector<std::string> of{path_, path_ + ".damaged"};
    if (file != path_) of.push_back(file);
    std::vector<std::string> found;
    for (const std::string& written : of) {
        const std::string dir = parent_of(written);
        const std::string prefix = basename_of(temporary_file_prefix(written));
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) continue;
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name(e->d_name);
            if (name.starts_with(prefix)) found.push_back(dir + "/" + std::string(name));
        }
        ::closedir(d);
    }
    return found;
}

void SettingsStore::remove_stale_temporary_files(const std::string& file, bool say) const {
    // Called under the lock, which every maker of these files holds from its temporary file to its
    // rename (a write, and a damaged file's copy, made as the file is read): any temporary file
    // found is from a process that died there.
    for (const std::string& stale : stale_temporary_files(file)) {
        if (::unlink(stale.c_str()) == 0) {
            if (say)
                report("Removed " + stale + ", a temporary file of a settings write that was interrupted");
        } else if (errno != ENOENT) {
            report("Could not remove " + stale +
                   ", a temporary file of a settings write that was interrupted: " + errno_text(errno));
        }
    }
}

void SettingsStore::remove_leftovers() const {
    const std::string file = file_path();
    // Looked for first without the lock, so that a start with nothing to remove makes no lock file.
    if (stale_temporary_files(file).empty()) return;
    const WriteLock lock(path_ + ".lock");
    if (!lock.locked()) {
        report("Temporary files of an interrupted settings write were left: " + lock.error());
        return;
    }
    remove_stale_temporary_files(file, true);
}

bool SettingsStore::update(const std::function<void(SettingsData&)>& change) {
    std::string error;
    if (!make_private_dirs(parent_of(path_), &error)) return fail(error);
    const WriteLock lock(path_ + ".lock");
    if (!lock.locked()) return fail(lock.error());
    // The file is found once: read, cleaned up after and written are the same.
    const std::string file = file_path();
    remove_stale_temporary_files(file, false);

    FileContent content = read_file(file);
    report_link(content);
    if (content.refusal == FileRefusal::not_regular) {
        // A pipe or a device in the file's place holds no settings: like a damaged file it is kept
        // aside under the damaged copy's name, and the settings are written afresh.
        const std::string aside = path_ + ".damaged";
        if (::rename(path_.c_str(), aside.c_str()) != 0)
            return fail(content.error + "; it could not be moved aside: " + errno_text(errno));
        tell("The settings file " + path_ + " is not a regular file; it was moved aside as " + aside +
             " and the settings are written to a new file");
        content = FileContent{};
        content.ok = true;
        content.missing = true;
    }
    if (!content.ok) return fail(content.error + "; the file was left as it is");
    bool copy_failed = false;
    SettingsData data = content.missing ? SettingsData{} : load(content, true, &copy_failed);
    if (copy_failed)
        return fail("the settings file is damaged and no copy of it could be kept; it was left as it is");

    change(data);
    // Nothing is stored that a reader would leave out as over its caps.
    if (data.name_count() > kSettingsNameCap)
        return fail("the settings would hold more than " + std::to_string(kSettingsNameCap) +
                    " sections and keys, more than the settings file can hold; nothing was changed");
    const std::string bytes = data.serialize();
    if (bytes.size() > kSettingsFileCap)
        return fail("the settings would take more than " + std::to_string(kSettingsFileCap) +
                    " bytes, more than the settings file can hold; nothing was changed");
    for (size_t start = 0; start < bytes.size();) {
        const size_t lf = bytes.find('\n', start);
        const size_t end = lf == std::string::npos ? bytes.size() : lf;
        if (end - start > kSettingsLineCap)
            return fail("a value is longer than the settings file can hold (" + std::to_string(kSettingsLineCap) +
                        " bytes a line); nothing was changed");
        start = end + 1;
    }
    // A file read only in part is always written again, so what was over the caps goes (its copy
    // was kept when it was loaded).
    const bool unchanged = content.missing ? data.sections().empty() && content.refusal != FileRefusal::link &&
                                                 content.refusal != FileRefusal::not_regular
                                           : bytes == content.bytes && content.capped.whole();
    const auto before_rename = [this] {
        step("settings written");
        return !before_replace_ || before_replace_();
    };
    if (!unchanged && !replace_file_atomically(file, bytes, 0600, &error, before_rename)) return fail(error);

    const bool was_current =
        cache_valid_ && cache_stamp_ == (content.missing ? std::nullopt : std::optional(content.stamp));
    cache_ = std::move(data);
    cache_stamp_ =
        unchanged ? (content.missing ? std::nullopt : std::optional(content.stamp)) : current_stamp();
    cache_valid_ = true;
    if (!unchanged || !was_current) ++generation_;
    last_error_.clear();
    return true;
}

bool SettingsStore::save_setting(std::string_view section, std::string_view key, std::string_view value) {
    if (!SettingsData::valid_name(section) || !SettingsData::valid_name(key)) {
        last_error_ =
            "\"" + std::string(section) + "\" / \"" + std::string(key) + "\" is not a valid setting name";
        return false;
    }
    return update([&](SettingsData& data) { data.set(section, key, value); });
}

bool SettingsStore::delete_setting(std::string_view section, std::string_view key) {
    return update([&](SettingsData& data) { data.remove(section, key); });
}

bool SettingsStore::delete_setting(std::string_view section) {
    return update([&](SettingsData& data) { data.remove_section(section); });
}

}  // namespace qf
