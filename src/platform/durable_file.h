// Writing files so that neither a crash nor a full disk leaves a half-written file where a reader
// would take it for a whole one. The spam folder's archive files and its index go through here.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/files.h"

namespace qf {

// A file written in full to a temporary name in its folder and flushed to disk, waiting to be
// given its final name. A staged file that is never committed is removed again, unless the
// process dies first: then remove_stale_staged_files takes it away at the next start.
class StagedFile {
  public:
    enum class Flush { now, later };
    // Writes `data` to a new temporary file (owner-only) in `folder`. Check ok() afterwards. With
    // Flush::later neither the file nor, at the commit, its folder is flushed: the caller flushes
    // them (flush_files_to_disk) before anything may rely on the file.
    StagedFile(const std::string& folder, std::string_view data, Flush flush = Flush::now);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool ok() const { return error_.empty(); }
    // Why staging or the last commit failed ("" when it did not).
    const std::string& error() const { return error_; }

    enum class Commit { done, name_taken, failed };
    // Gives the file the name `path` (in the same folder) and flushes the folder. Without `replace`
    // an existing file of that name is never touched: the answer is name_taken and the staged file
    // stays, so the caller may try another name.
    Commit commit(const std::string& path, bool replace);

  private:
    std::string folder_;
    std::string temp_path_;
    std::string error_;
    Flush flush_ = Flush::now;
};

// Whether `name` (without its folder) has the form of a staged file's temporary name: ".qf-",
// six letters or digits, ".tmp".
bool is_staged_file_name(std::string_view name);

// Removes from `folder` the staged files an interrupted write left behind: regular files whose
// names have the staged form. Links and folders of such a name are left alone, as is every other
// name. Only call it while nothing else may be staging in the folder. `report` gets one line for
// every file removed or that could not be removed.
void remove_stale_staged_files(const std::string& folder,
                               const std::function<void(const std::string&)>& report);

// What opening one of the program's files to add to it found about the file's other names, for
// the caller to pass on.
struct FileNote {
    enum class Kind {
        none,
        cut,      // the other name was cut off: `text` is a line for the log
        not_cut,  // it could not be (`reason` says why): `text` is for the user, not only the log
        shared,   // another process of the program holds the file open: `text` is a line for the log
    };
    Kind kind = Kind::none;
    std::string reason;
    // Said of a file that is added to as it is; a caller that does otherwise with it says so itself.
    std::string text;
    bool for_user() const { return kind == Kind::not_cut; }
};

// Opens one of the program's own files in its folders to add to it and keep it open (the log, the
// crash trace): as open_file with FilePlace::own_folder and `flags` (with reading added). A file of
// the user's that has a name besides this one (a hard link: a snapshot, a backup, a dedupe tool) is
// used, but its other name is cut off first: what the file holds is copied to a new owner-only file
// in the same folder, flushed to disk and renamed over `path` in one step, and that file is opened.
// So nothing is lost, the other names keep what the file held, and nothing added from now on
// reaches them. The copy is made under the staged-file form of name, so a copy a kill left half
// made is removed at the next start (remove_stale_staged_files).
//
// While the descriptor is open the file counts as held by it: no other opener cuts its name off
// under it (what the holder adds later would go to the other name's file). Such an opener uses
// the file as it is, other name and all, and says so (FileNote::Kind::shared); the name is cut off
// by the next opener that finds no other holder. A cut that failed (a full disk, a quota) is tried
// again only after a while (kCutRetryInterval), and meanwhile the file is used as it is without a
// note, so a cut that keeps failing costs no copy of the file and no line per record. `note` (when
// given) says what was found. -1 with the reason in `error` (and `refusal`) as open_file; also when
// the name came to stand for another file again each time it was opened.
int open_own_file_to_append(const std::string& path, int flags, std::string& error,
                            FileRefusal* refusal = nullptr, FileNote* note = nullptr);

// Whether `path` still stands for the file held open since it was opened under that name (`dev` and
// `ino`, as fstat gave them then), and for it alone. False once the name was deleted, replaced or
// moved aside, and once the file was given another name besides it (a hard link: a snapshot or a
// backup made while it is held); opened again by name (open_own_file_to_append), the file then has
// that name cut off. One lstat(2); `size` (when given) gets the size found.
bool still_named_alone(const std::string& path, dev_t dev, ino_t ino, uint64_t* size = nullptr) noexcept;

// How long a failed cut of a file's other name is not tried again.
inline constexpr std::chrono::minutes kCutRetryInterval{5};
// Tests only: another time in place of kCutRetryInterval.
void set_cut_retry_interval_for_test(std::chrono::steady_clock::duration interval);

// Holds, while in scope, the lock under which a name of the open file `fd` (opened by
// open_own_file_to_append) is cut off: a full log is moved aside under it, so that no cut and no
// other move comes between its look at the name and its move.
class FileChangeLock {
  public:
    explicit FileChangeLock(int fd);
    ~FileChangeLock();
    FileChangeLock(const FileChangeLock&) = delete;
    FileChangeLock& operator=(const FileChangeLock&) = delete;
    bool locked() const { return locked_; }

  private:
    int fd_;
    bool locked_ = false;
};

// Appends `data` in one write and flushes it to disk. When the file holds text that does not end
// with a line feed (a record cut off earlier), a CR LF goes first so that `data` starts on a line of
// its own. When the write fails the file is cut back to its old length, so no part-record stays.
// The file is opened as open_own_file_to_append opens it (`note` gets what it says), and a cut of
// its name by another process waits until the append is on disk.
bool append_durably(const std::string& path, std::string_view data, std::string& error,
                    FileNote* note = nullptr);

// One piece of disk work at a time on a thread of its own, so that the caller goes on while the
// disk works: `start` waits for the job before, then hands over the next and returns at once;
// `done` tells without waiting whether it has ended; `wait` waits for it and gives its result (a
// default one when none was started). The destructor waits for the job in progress.
template <typename Result>
class BackgroundJob {
  public:
    BackgroundJob() = default;
    ~BackgroundJob() {
        if (worker_.joinable()) worker_.join();
    }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    void start(std::function<Result()> job) {
        if (worker_.joinable()) worker_.join();
        done_.store(false, std::memory_order_relaxed);
        // The thread touches only result_ and done_ until it is joined.
        worker_ = std::thread([this, job = std::move(job)] {
            result_ = job();
            done_.store(true, std::memory_order_release);
        });
    }
    bool busy() const { return worker_.joinable(); }
    bool done() const { return done_.load(std::memory_order_acquire); }
    Result wait() {
        if (!worker_.joinable()) return Result{};
        worker_.join();
        return std::move(result_);
    }

  private:
    std::thread worker_;
    Result result_{};
    std::atomic<bool> done_{true};
};

// append_durably as a background job: `start` hands over one append (after waiting for the one
// before), `wait` waits for it and tells how it went.
class BackgroundAppend {
  public:
    void start(std::string path, std::string data);
    // Waits for the append in progress. False (with the reason) when it failed; true when it
    // succeeded or none was in progress. `data` gets what it appended, `note` (when given) what
    // its opening found (see append_durably).
    bool wait(std::string& data, std::string& error, FileNote* note = nullptr);
    bool busy() const { return job_.busy(); }

  private:
    struct Appended {
        bool ok = true;
        std::string data;
        std::string error;
        FileNote note;
    };
    BackgroundJob<Appended> job_;
};

// Flushes a file that is already in place, and the folder that holds its name, to disk: a file
// found after a crash may have been renamed into place without its folder being flushed.
bool flush_to_disk(const std::string& path, std::string& error);

// Flushes files already in place, and their folder, to disk, all in one go: the write-back of every
// file is started before the first is waited for. Gives, for each path, "" when it is on disk, else
// why not; a folder that cannot be flushed fails them all.
std::vector<std::string> flush_files_to_disk(const std::vector<std::string>& paths,
                                             const std::string& folder);

// Reads the whole of a file in the spam folder, of at most `cap` bytes; false (with the reason in
// `error`) when it cannot be opened or read, is no regular file of the user's (a link, a pipe,
// another user's file), or holds more than `cap` bytes (then no more than that is read).
bool read_whole_file(const std::string& path, size_t cap, std::string& data, std::string& error);

}  // namespace qf
