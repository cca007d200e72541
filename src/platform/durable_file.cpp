#include "platform/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/bounded_read.h"
#include "platform/coarse_clock.h"
#include "platform/files.h"

namespace qf {

namespace {

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A staged file's temporary name: the prefix, the six characters mkostemps fills in (letters and
// digits), the suffix.
constexpr std::string_view kStagedPrefix = ".qf-";
constexpr std::string_view kStagedSuffix = ".tmp";
constexpr size_t kStagedRandomChars = 6;

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The template mkostemps fills in for a staged file in `folder`.
std::string staged_name_template(const std::string& folder) {
    std::string name = (folder.empty() ? std::string(".") : folder) + "/";
    name.append(kStagedPrefix).append(kStagedRandomChars, 'X').append(kStagedSuffix);
    return name;
}

}  // namespace

StagedFile::StagedFile(const std::string& folder, std::string_view data, Flush flush)
    : folder_(folder), flush_(flush) {
    const TemporaryFile temp = write_temporary_file(staged_name_template(folder), kStagedSuffix.size(), data,
                                                    std::nullopt, flush == Flush::now);
    const auto text = [&](const char* what) { return std::string(what) + ": " + std::strerror(temp.err); };
    switch (temp.failed) {
        case TemporaryFile::Step::none:
            temp_path_ = temp.path;
            break;
        case TemporaryFile::Step::create:
            error_ = text("cannot create a temporary file");
            break;
        case TemporaryFile::Step::set_mode:
        case TemporaryFile::Step::write:
            error_ = text("cannot write");
            break;
        case TemporaryFile::Step::flush:
            error_ = text("cannot flush to disk");
            break;
        case TemporaryFile::Step::close:
            error_ = text("cannot close");
            break;
    }
}

StagedFile::~StagedFile() {
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

StagedFile::Commit StagedFile::commit(const std::string& path, bool replace) {
    if (temp_path_.empty()) {
        if (error_.empty()) error_ = "nothing staged";
        return Commit::failed;
    }
    error_.clear();
    if (replace) {
        if (const int err = rename_into_place(temp_path_, path, folder_); err != 0) {
            error_ = std::string("cannot rename: ") + std::strerror(err);
            return Commit::failed;
        }
        temp_path_.clear();
        return Commit::done;
    }
    if (::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return Commit::name_taken;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            error_ = reason("cannot rename");
            return Commit::failed;
        }
        // A file system without an exclusive rename: a hard link also fails on an existing name.
        if (::link(temp_path_.c_str(), path.c_str()) != 0) {
            if (errno == EEXIST) return Commit::name_taken;
            error_ = reason("cannot link");
            return Commit::failed;
        }
        ::unlink(temp_path_.c_str());
    }
    temp_path_.clear();
    if (flush_ == Flush::now) sync_folder(folder_);
    return Commit::done;
}

bool is_staged_file_name(std::string_view name) {
    if (name.size() != kStagedPrefix.size() + kStagedRandomChars + kStagedSuffix.size()) return false;
    if (name.substr(0, kStagedPrefix.size()) != kStagedPrefix) return false;
    if (name.substr(name.size() - kStagedSuffix.size()) != kStagedSuffix) return false;
    for (const char c : name.substr(kStagedPrefix.size(), kStagedRandomChars)) {
        if (!is_ascii_alnum(c)) return false;
    }
    return true;
}

void remove_stale_staged_files(const std::string& folder,
                               const std::function<void(const std::string&)>& report) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const int dir_fd = ::dirfd(dir);
    // The names are gathered first: a listing that is changed while it is read may skip entries.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (is_staged_file_name(entry->d_name)) stale.emplace_back(entry->d_name);
    }
    for (const std::string& name : stale) {
        // Looked at without following a link: a link of that name may point anywhere.
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dir_fd, name.c_str(), 0) == 0) {
            if (report) report("Removed a temporary file left by an interrupted write: " + name);
        } else if (report) {
            report("Could not remove the temporary file " + name + ": " + std::strerror(errno));
        }
    }
    ::closedir(dir);
}

namespace {

// The files the program adds to are locked at two bytes past any end such a file reaches (a lock
// there covers none of its bytes), with locks of the open file (not of the process: two
// descriptors of one process keep apart, and closing one leaves the other's locks alone):
// - kChangeByte, shared while an opener looks at the name and, in append_durably, until the
//   append is on disk; exclusive while a name is cut off or a full log is moved aside;
// - kHeldByte, shared for as long as a descriptor is kept open to add to the file. An opener that
//   finds another holder there does not cut the name off under it.
// A lock is taken whole or not at all, also when the process is killed, and goes with the process.
constexpr off_t kChangeByte = off_t{1} << 62;
constexpr off_t kHeldByte = kChangeByte + 1;

// 0 or the errno of the failed lock.
int lock_byte(int fd, short type, off_t at, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = 1;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

bool held_elsewhere(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kHeldByte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The files of this process whose other name was left: a cut that failed, when, and a file held
// elsewhere that was noted. By device and inode; a few at most.
class LeftNames {
  public:
    bool failed_lately(const struct stat& st) {
        const std::lock_guard<std::mutex> guard(mutex_);
        const Entry* e = find(st);
        return e != nullptr && e->failed && coarse_steady_now() < e->failed_at + retry_interval_;
    }
    void failed(const struct stat& st) {
        const std::lock_guard<std::mutex> guard(mutex_);
        Entry& e = entry(st);
        e.failed = true;
        e.failed_at = coarse_steady_now();
    }
    // True the first time it is asked for the file.
    bool first_note_of_sharing(const struct stat& st) {
        const std::lock_guard<std::mutex> guard(mutex_);
        return !std::exchange(entry(st).shared_noted, true);
    }
    void set_retry_interval(std::chrono::steady_clock::duration interval) {
        const std::lock_guard<std::mutex> guard(mutex_);
        retry_interval_ = interval;
    }

  private:
    struct Entry {
        dev_t dev = 0;
        ino_t ino = 0;
        bool failed = false;
        std::chrono::steady_clock::time_point failed_at{};
        bool shared_noted = false;
    };
    Entry* find(const struct stat& st) {
        for (Entry& e : entries_) {
            if (e.dev == st.st_dev && e.ino == st.st_ino) return &e;
        }
        return nullptr;
    }
    Entry& entry(const struct stat& st) {
        if (Entry* e = find(st)) return *e;
        if (entries_.size() == kMaxEntries) entries_.erase(entries_.begin());
        entries_.push_back(Entry{st.st_dev, st.st_ino});
        return entries_.back();
    }
    static constexpr size_t kMaxEntries = 16;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::chrono::steady_clock::duration retry_interval_ = kCutRetryInterval;
};

LeftNames& left_names() {
    static LeftNames names;
    return names;
}

// What cut_other_names_off did.
struct NameCut {
    enum class Outcome {
        cut,         // the name now stands for a copy of its own
        not_needed,  // the file has no other name, or the name stands for another file by now
        held,        // another descriptor holds the file (kHeldByte): the name was left
        failed,      // `error` says why; the file and its names are as they were
    };
    Outcome outcome = Outcome::not_needed;
    std::string error;
};

// Gives `path`, under which the open file `fd` stands together with other names, a file of its own
// (see open_own_file_to_append). Takes kChangeByte exclusive, and leaves it so: the caller closes
// `fd` or goes on with the file as it is. One process cuts at a time: another one that finds the
// file to cut waits, and then finds the name standing for the copy (or the log's older copy moved
// aside meanwhile).
NameCut cut_other_names_off(const std::string& path, int fd) {
    NameCut cut;
    const auto failed = [&cut](const char* what, int err) {
        cut.outcome = NameCut::Outcome::failed;
        cut.error = std::string(what) + ": " + std::strerror(err);
        return cut;
    };
    if (const int err = lock_byte(fd, F_WRLCK, kChangeByte, true); err != 0)
        return failed("cannot lock it", err);
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return failed("cannot look at it", errno);
    if (held.st_nlink <= 1 || ::lstat(path.c_str(), &named) != 0 || !same_file(held, named)) return cut;
    if (held_elsewhere(fd)) {
        cut.outcome = NameCut::Outcome::held;
        return cut;
    }
    const std::string folder = parent_of(path);
    const TemporaryFile copy =
        copy_to_temporary_file(staged_name_template(folder), kStagedSuffix.size(), fd, 0600);
    if (copy.failed == TemporaryFile::Step::create)
        return failed("cannot make a file to copy it to", copy.err);
    if (!copy.ok()) return failed("cannot copy it", copy.err);
    if (const int err = rename_into_place(copy.path, path, folder); err != 0) {
        ::unlink(copy.path.c_str());
        return failed("cannot give the copy its name", err);
    }
    cut.outcome = NameCut::Outcome::cut;
    return cut;
}

// How the opener leaves the file it gives.
enum class Keep {
    held,       // marked held (kHeldByte) until it is closed
    appending,  // kChangeByte shared, until it is closed
};

int keep_open(int fd, Keep keep) {
    if (keep == Keep::appending) {
        lock_byte(fd, F_RDLCK, kChangeByte, true);
    } else {
        lock_byte(fd, F_RDLCK, kHeldByte, false);
        lock_byte(fd, F_UNLCK, kChangeByte, false);
    }
    return fd;
}

int open_to_add(const std::string& path, int flags, std::string& error, FileRefusal* refusal, FileNote* note,
                Keep keep) {
    if (note != nullptr) *note = FileNote{};
    // Readable too: the shared locks need it, and a cut copies through it.
    flags = (flags & ~O_ACCMODE) | O_RDWR;
    // A name that gains another one again at once is cut off twice at most.
    for (int attempt = 0;; ++attempt) {
        const bool last = attempt == 2;
        const int fd = open_file(path, flags, FilePlace::own_folder, error, refusal);
        if (fd < 0) return fd;
        // A file system without such locks has the file used without them.
        lock_byte(fd, F_RDLCK, kChangeByte, true);
        struct stat st {};
        struct stat named {};
        if (::fstat(fd, &st) != 0) {
            error = reason("cannot look at it");
            if (refusal != nullptr) *refusal = FileRefusal::failed;
            ::close(fd);
            return -1;
        }
        // Opened just before another process cut the name off, the file is the other name's
        // alone by now: the name is opened again.
        if (::lstat(path.c_str(), &named) != 0 || !same_file(st, named)) {
            ::close(fd);
            if (!last) continue;
            error = "it stood for another file each time it was opened";
            if (refusal != nullptr) *refusal = FileRefusal::failed;
            errno = EBUSY;
            return -1;
        }
        if (st.st_nlink <= 1 || left_names().failed_lately(st)) return keep_open(fd, keep);
        NameCut cut;
        if (last) {
            cut.outcome = NameCut::Outcome::failed;
            cut.error = "it was given another name again each time it was cut off";
        } else {
            lock_byte(fd, F_UNLCK, kChangeByte, false);
            cut = cut_other_names_off(path, fd);
        }
        switch (cut.outcome) {
            case NameCut::Outcome::cut:
                if (note != nullptr) {
                    note->kind = FileNote::Kind::cut;
                    note->text =
                        path +
                        " had another name besides this one (a hard link: a snapshot or a backup, say); "
                        "it now stands for a copy of its own (owner-only), so the other name keeps what "
                        "it held and nothing Quillfen adds reaches it";
                }
                ::close(fd);
                continue;
            case NameCut::Outcome::not_needed:
                ::close(fd);
                continue;
            case NameCut::Outcome::held:
                if (note != nullptr && left_names().first_note_of_sharing(st)) {
                    note->kind = FileNote::Kind::shared;
                    note->text =
                        path +
                        " has another name besides this one (a hard link), and another Quillfen process "
                        "holds the file open to add to it, so the name is cut off only once that process "
                        "has closed it; until then what is added reaches that name too";
                }
                return keep_open(fd, keep);
            case NameCut::Outcome::failed:
                left_names().failed(st);
                if (note != nullptr) {
                    note->kind = FileNote::Kind::not_cut;
                    note->reason = cut.error;
                    note->text =
                        path +
                        " has another name besides this one (a hard link), which could not be cut off (" +
                        cut.error +
                        "); Quillfen adds to the file as it is, so what it adds reaches that name too "
                        "(it tries again after a few minutes)";
                }
                return keep_open(fd, keep);
        }
    }
}

}  // namespace

int open_own_file_to_append(const std::string& path, int flags, std::string& error, FileRefusal* refusal,
                            FileNote* note) {
    return open_to_add(path, flags, error, refusal, note, Keep::held);
}

bool still_named_alone(const std::string& path, dev_t dev, ino_t ino, uint64_t* size) noexcept {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_dev != dev || st.st_ino != ino || st.st_nlink != 1)
        return false;
    if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
    return true;
}

void set_cut_retry_interval_for_test(std::chrono::steady_clock::duration interval) {
    left_names().set_retry_interval(interval);
}

FileChangeLock::FileChangeLock(int fd) : fd_(fd), locked_(lock_byte(fd, F_WRLCK, kChangeByte, true) == 0) {}

FileChangeLock::~FileChangeLock() {
    if (locked_) lock_byte(fd_, F_UNLCK, kChangeByte, false);
}

bool append_durably(const std::string& path, std::string_view data, std::string& error, FileNote* note) {
    // A link in the file's place is not written through (its target is none of the program's), and
    // neither is a pipe or another user's file.
    FileRefusal refusal = FileRefusal::none;
    std::string why;
    const int fd = open_to_add(path, O_RDWR | O_CREAT | O_APPEND, why, &refusal, note, Keep::appending);
    if (fd < 0) {
        error =
            refusal == FileRefusal::failed || refusal == FileRefusal::missing ? "cannot open: " + why : why;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = reason("cannot read its size");
        ::close(fd);
        return false;
    }
    const off_t old_size = st.st_size;
    std::string piece;
    char last = '\n';
    if (old_size > 0 && ::pread(fd, &last, 1, old_size - 1) != 1) last = '\n';
    if (last != '\n') piece = "\r\n";
    piece.append(data);

    bool ok = write_all(fd, piece);
    if (!ok) error = reason("cannot write");
    if (ok && ::fdatasync(fd) != 0) {
        ok = false;
        error = reason("cannot flush to disk");
    }
    if (!ok && ::ftruncate(fd, old_size) == 0) ::fdatasync(fd);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = reason("cannot close");
    }
    // A file that was just made is only found after a crash once its folder is on disk.
    if (ok && old_size == 0) sync_folder(parent_of(path));
    return ok;
}

void BackgroundAppend::start(std::string path, std::string data) {
    job_.start([path = std::move(path), data = std::move(data)]() mutable {
        Appended a;
        a.ok = append_durably(path, data, a.error, &a.note);
        a.data = std::move(data);
        return a;
    });
}

bool BackgroundAppend::wait(std::string& data, std::string& error, FileNote* note) {
    if (note != nullptr) *note = FileNote{};
    if (!job_.busy()) {
        data.clear();
        return true;
    }
    Appended a = job_.wait();
    data = std::move(a.data);
    error = std::move(a.error);
    if (note != nullptr) *note = std::move(a.note);
    return a.ok;
}

std::vector<std::string> flush_files_to_disk(const std::vector<std::string>& paths,
                                             const std::string& folder) {
    std::vector<std::string> errors(paths.size());
    std::vector<int> fds(paths.size(), -1);
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string why;
        fds[i] = open_file(paths[i], O_RDONLY, FilePlace::own_folder, why);
        if (fds[i] < 0)
            errors[i] = "cannot open: " + why;
        else
            ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);  // only a head start: fsync decides
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        if (fds[i] < 0) continue;
        if (::fsync(fds[i]) != 0) errors[i] = reason("cannot flush to disk");
        ::close(fds[i]);
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        const std::string why = reason("cannot flush the folder");
        for (std::string& e : errors)
            if (e.empty()) e = why;
    }
    if (dir >= 0) ::close(dir);
    return errors;
}

bool flush_to_disk(const std::string& path, std::string& error) {
    std::string why;
    const int fd = open_file(path, O_RDONLY, FilePlace::own_folder, why);
    if (fd < 0) {
        error = "cannot open: " + why;
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok) error = reason("cannot flush to disk");
    ::close(fd);
    if (ok) sync_folder(parent_of(path));
    return ok;
}

bool read_whole_file(const std::string& path, size_t cap, std::string& data, std::string& error) {
    std::string why;
    FileRefusal refusal = FileRefusal::none;
    const int fd = open_file(path, O_RDONLY, FilePlace::own_folder, why, &refusal);
    if (fd < 0) {
        error =
            refusal == FileRefusal::failed || refusal == FileRefusal::missing ? "cannot open: " + why : why;
        return false;
    }
    bool cut = false;
    std::string out;
    // What is reserved and read is bounded by the cap, whatever size the file claims (a sparse
    // file of gigabytes holds them all).
    const bool read = read_open_file(fd, cap, out, why, &cut);
    ::close(fd);
    if (!read) {
        error = "cannot read: " + why;
        return false;
    }
    if (cut) {
        error = "it is larger than " + std::to_string(cap) + " bytes, more than Quillfen writes there";
        return false;
    }
    data = std::move(out);
    return true;
}

}  // namespace qf
