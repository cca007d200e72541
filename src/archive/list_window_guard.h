// Marks a window of the spam list (the message preview, the search) as open for as long as the
// guard lives: no check starts meanwhile, as none may start while the user works in one of them.
#pragma once

#include "core/program_state.h"

namespace qf {

class ListWindowOpen {
  public:
    explicit ListWindowOpen(Main& m) : m_(m) { ++m_.schedule.list_windows_open; }
    ~ListWindowOpen() { --m_.schedule.list_windows_open; }
    ListWindowOpen(const ListWindowOpen&) = delete;
    ListWindowOpen& operator=(const ListWindowOpen&) = delete;

  private:
    Main& m_;
};

}  // namespace qf
