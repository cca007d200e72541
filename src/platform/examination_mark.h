// The mark of the message being examined, in a small file of the spam folder, so that the next
// run knows which message a crash of this one happened on.
//
// A message is examined in full (its MIME structure, its headers' addresses and encoded words, the
// scoring rules over its texts) on the check's own thread. Should that crash the process, the same
// message would crash every later check as well: it is first in line again each time. So before a
// message is examined, the mark names it (its mailbox and its server id) and says "examining";
// afterwards it says "idle". A crash signal (SIGSEGV, also from an overflowed stack; SIGILL, SIGFPE
// or SIGABRT) raised on the examining thread while the mark says "examining" turns it into
// "crashed" before the process ends as it would have. A process that ends otherwise (killed with
// SIGKILL, a power cut) leaves "examining": its message did not end the run.
//
// Every change is one pwrite into the open file: no flush, and it survives the end of the process
// however it comes, since the kernel holds it. The signal handler writes only the state's first
// bytes, with a system call that is safe there.
//
// The file is opened once a run, but its name is looked at before each change (one lstat, as the
// log looks at its own): a second name given to it while the program runs (`ln`, a `cp -al`
// snapshot) is cut off by opening it again (open_own_file_to_append), so the other name keeps the
// mark as it was and names no message examined later; a name deleted or replaced meanwhile is opened
// afresh too. Where the other name is left (another process holds the file, or a cut failed and is
// tried again only later), the mark goes on in the file as it is.
//
// The mark also carries the messages to be recorded without examination that the check has not
// reached yet, so a run that ends before it reaches them passes them on to the next.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/durable_file.h"

namespace qf {

// The mark's file in the spam folder.
inline constexpr std::string_view kExaminationMarkFileName = "examining.tmp";

// A message as the mark names it: its mailbox (which account on which server) and its server id.
struct MarkedMessage {
    std::string mailbox;
    std::string server_id;
    bool operator==(const MarkedMessage&) const = default;
};

// What the file said when it was opened: what the run that wrote it last was doing.
struct MarkLeft {
    enum class State {
        none,       // no mark (no file, an empty one, or one this writer did not make)
        idle,       // between examinations
        examining,  // the run ended while it examined `message`, but not by a crash signal
        crashed,    // a crash signal (`signal`) ended the run while it examined `message`
    };
    State state = State::none;
    int signal = 0;
    MarkedMessage message;
    std::vector<MarkedMessage> carried;
};

class ExaminationMark {
  public:
    // The most messages the mark carries, and the longest mailbox and id it keeps (longer ones are
    // cut, the same way every time, so a cut name still finds its message).
    static constexpr size_t kMaxCarried = 16;
    static constexpr size_t kMaxNameBytes = 512;

    ExaminationMark() = default;
    ~ExaminationMark();
    ExaminationMark(const ExaminationMark&) = delete;
    ExaminationMark& operator=(const ExaminationMark&) = delete;

    // Opens (creating it) the file at `path` in the spam folder and reads what an earlier run left
    // in it. False, with the reason in `error`, when it cannot be used (a link or another user's
    // file in its place, ...); no mark is kept then. A second name of the file is cut off first
    // (open_own_file_to_append); `note` (when given) gets what that says.
    bool open(const std::string& path, std::string& error, FileNote* note = nullptr);
    void close();
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    const MarkLeft& left() const { return left_; }

    // The messages to carry from now on; written at once.
    void carry(std::vector<MarkedMessage> messages);
    // Marks `message` as being examined by the calling thread, until end(). A crash signal on this
    // thread meanwhile leaves it marked as crashed.
    void begin(const MarkedMessage& message);
    void end();

    // What opening the file again found about a second name (a name cut off, or one that could not
    // be), once; none when there is nothing to say.
    FileNote take_note() { return std::exchange(note_, FileNote{}); }
    // Why the file could not be opened again under its name, once ("" when it could): the mark is
    // closed then, and writes nothing until it is opened anew.
    std::string take_loss() { return std::exchange(loss_, std::string{}); }

  private:
    // How the name stood before a change.
    enum class Named {
        as_held,  // for the file held, and for it alone
        afresh,   // for another file, or for more than one: the file was opened again under it
        lost,     // the file could not be opened again: the mark is closed
    };
    Named keep_named();
    bool write_record(char state, const MarkedMessage& message);
    bool write_whole(char state, const MarkedMessage& message);

    int fd_ = -1;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    MarkLeft left_;
    std::vector<MarkedMessage> carried_;
    MarkedMessage examined_;  // the message of the last begin()
    size_t written_ = 0;      // bytes of the last record written (a shorter one blanks the rest)
    bool examining_ = false;
    FileNote note_;
    std::string loss_;
};

// A delivery of pending window events, for as long as it lives. The check lets the window answer
// while it examines a message (while it waits for the server or for DNS, and now and then while it
// scores): what is delivered then runs the window's handlers (the preview of an archived message,
// say), not the examination, and a crash in one of them is none of the message's doing. A crash
// during a delivery that began inside an examination therefore leaves the mark "idle", and the
// message is examined again next time. (A delivery already under way when the examination began
// does not count: a check asked for from the window runs inside one.) The program's event pump
// holds one around each delivery. Deliveries on other threads than the examining one change nothing.
class WindowEventDelivery {
  public:
    WindowEventDelivery();
    ~WindowEventDelivery();
    WindowEventDelivery(const WindowEventDelivery&) = delete;
    WindowEventDelivery& operator=(const WindowEventDelivery&) = delete;
};

// The message as the mark keeps it: names cut to kMaxNameBytes, tabs and line breaks blanked. A
// message read back from the mark equals the kept form of the message it was written for.
MarkedMessage kept_form(const MarkedMessage& message);

// The text of a mark's record, and what a file holding `text` says (for tests and the reader).
std::string mark_record_text(char state, int signal, const MarkedMessage& message,
                             const std::vector<MarkedMessage>& carried);
MarkLeft read_mark_text(std::string_view text);

}  // namespace qf
