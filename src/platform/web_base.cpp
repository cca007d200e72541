/*
 * Picks the site's base address from QUILLFEN_WEB_BASE or the build-time default, and decides
 * whether a base is offline. is_site_address is the test both sides share: an environment value
 * that fails it is ignored, and a base that fails it counts as offline.
 */
#include "platform/web_base.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace qf {

namespace {

bool is_site_address(const QUrl& url) {
    return url.isValid() && (url.scheme() == "https" || url.scheme() == "http") && !url.host().isEmpty() &&
           !url.hasQuery() && !url.hasFragment();
}

std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string web_base() {
    const QByteArray env = qgetenv("QUILLFEN_WEB_BASE");
    if (!env.isEmpty() && is_site_address(QUrl(QString::fromUtf8(env), QUrl::StrictMode)))
        return without_trailing_slashes(env.toStdString());
    return without_trailing_slashes(QUILLFEN_WEB_BASE_DEFAULT);
}

bool web_base_is_offline(std::string_view base) {
    const QUrl url(QString::fromUtf8(base.data(), static_cast<qsizetype>(base.size())), QUrl::StrictMode);
    if (!is_site_address(url)) return true;
    QString host = url.host().toLower();
    while (host.endsWith('.')) host.chop(1);
    return host == "invalid" || host.endsWith(".invalid");
}

bool web_site_offline() { return web_base_is_offline(web_base()); }

std::string web_address(std::string_view base, std::string_view path) {
    std::string out = without_trailing_slashes(std::string(base));
    out += path;
    return out;
}

}  // namespace qf
