// Handing a document or address to the desktop: the default browser for web pages and local
// HTML files, the desktop's handler for other files. Core code asks through this interface so
// that tests open nothing.
#pragma once

#include <QUrl>

namespace qf {

class DesktopLauncher {
  public:
    virtual ~DesktopLauncher() = default;
    // True when the desktop accepted the request.
    virtual bool open_url(const QUrl& url) = 0;
};

}  // namespace qf
