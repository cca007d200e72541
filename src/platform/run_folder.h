// A private folder of one run of the program inside a shared temporary folder: made owner-only
// under a name nobody else can take (a prefix and six letters or digits), and locked (flock) by the
// run for as long as it lives. A lock dies with the process that holds it, whatever becomes of its
// process id, so the start of another run of the same user (another desktop session) can tell the
// folders of runs that have ended, which it removes, from those of runs that go on, which it
// leaves alone. A folder that went while its run goes on (removed by hand or by a cleaner of the
// temporary folder) is made again when it is next needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qf {

class RunFolder {
  public:
    // The folder goes into `parent`, named `prefix` and six letters or digits.
    RunFolder(std::string parent, std::string prefix);
    // Removes the folder with what the run put in it.
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // The folder's path, made now when there is none yet or the one made before is gone; "" with
    // the reason in `error` when none can be made.
    std::string ensure(std::string& error);

    // The folder's path as last made ("" when none is held).
    const std::string& path() const { return path_; }

    // Deletes the plain files in the folder (never what a link points to, never into a folder)
    // and the folder itself, and gives up its lock; the next `ensure` makes a new one.
    void remove();

  private:
    // True while the folder made last is still there under its path.
    bool still_there() const;
    void release();

    std::string parent_;
    std::string prefix_;
    std::string path_;
    int fd_ = -1;  // the open folder, holding the lock
};

// Removes the folders named `prefix` and six letters or digits in `parent` whose runs have ended:
// real folders (a link is never followed) owned by this user whose lock nobody holds. Only the
// plain files in them are deleted, and a folder that holds anything else stays. Returns how many
// folders went.
size_t remove_ended_run_folders(const std::string& parent, std::string_view prefix);

}  // namespace qf
