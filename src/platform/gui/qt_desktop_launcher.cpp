#include "platform/gui/qt_desktop_launcher.h"

#include <QDesktopServices>

namespace qf {

bool QtDesktopLauncher::open_url(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

}  // namespace qf
