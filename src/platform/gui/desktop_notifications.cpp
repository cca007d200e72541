#include "platform/gui/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace qf {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Servers may read the body as markup: the text is shown as it stands.
QString body_text(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, Fallback fallback, QObject* parent)
    : QObject(parent), bus_(bus), fallback_(std::move(fallback)) {
    if (bus_.isConnected()) {
        bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(notification_closed(uint, uint)));
    }
}

void DesktopNotifications::show(const QString& title, const QString& text, int timeout_ms) {
    const uint64_t generation = ++generation_;
    if (!bus_.isConnected()) {
        if (fallback_) fallback_(title, text, timeout_ms);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints;
    call << QStringLiteral("Quillfen") << static_cast<uint>(shown_id_) << QString() << title
         << body_text(text) << QStringList() << hints << static_cast<int>(timeout_ms);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation, title, text, timeout_ms](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    // No notification service: the balloon goes the other way, if it is still wanted.
                    if (generation == generation_ && fallback_) fallback_(title, text, timeout_ms);
                    return;
                }
                const uint32_t id = reply.value();
                if (generation == generation_) {
                    shown_id_ = id;
                } else if (id != shown_id_ && id != closed_id_) {
                    // Taken back or replaced before its id came: it goes now.
                    close_id(id);
                }
            });
}

void DesktopNotifications::close() {
    ++generation_;
    if (shown_id_ != 0) close_id(shown_id_);
    shown_id_ = 0;
}

void DesktopNotifications::close_id(uint32_t id) {
    closed_id_ = id;
    if (!bus_.isConnected()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << static_cast<uint>(id);
    bus_.asyncCall(call);
}

void DesktopNotifications::notification_closed(uint id, uint /*reason*/) {
    // Timed out or closed by the user: nothing left to replace or take back.
    if (id == shown_id_) shown_id_ = 0;
}

}  // namespace qf
