// The desktop launcher of the running program: QDesktopServices (xdg-open and friends).
#pragma once

#include "platform/desktop_launcher.h"

namespace qf {

class QtDesktopLauncher final : public DesktopLauncher {
  public:
    bool open_url(const QUrl& url) override;
};

}  // namespace qf
