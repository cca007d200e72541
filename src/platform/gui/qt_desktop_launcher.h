// The desktop launcher of the running program: QDesktopServices for addresses, and for local files
// the desktop's opener (xdg-open), whose answer is waited for; where there is no such opener,
// QDesktopServices (and whatever it finds) again.
#pragma once

#include "platform/desktop_launcher.h"
#include "platform/desktop_opener.h"

namespace qf {

class QtDesktopLauncher final : public DesktopLauncher {
  public:
    // `opener_wait_ms`: how long the opener of a file is waited for.
    explicit QtDesktopLauncher(int opener_wait_ms = kDesktopOpenerWaitMs) : opener_wait_ms_(opener_wait_ms) {}

    bool open_url(const QUrl& url) override;
    bool open_file(const std::string& path, const std::string& kind, std::string& error) override;

  private:
    int opener_wait_ms_;
};

}  // namespace qf
