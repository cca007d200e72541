// The program's balloon as a notification of the desktop's notification service
// (org.freedesktop.Notifications on the session bus), so that it can be taken back before it
// times out. The answer to a Notify call comes later; a balloon taken back (or replaced) before
// its id is known is closed as soon as the id arrives, so no balloon outlives its take-back.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

namespace qf {

class DesktopNotifications final : public QObject {
    Q_OBJECT
  public:
    // `fallback` shows the balloon another way; it runs when the bus has no notification service
    // (or no bus is there) and the balloon is still wanted.
    using Fallback = std::function<void(const QString& title, const QString& text, int timeout_ms)>;
    DesktopNotifications(const QDBusConnection& bus, Fallback fallback, QObject* parent = nullptr);

    // Shows the balloon, replacing the one this object shows now.
    void show(const QString& title, const QString& text, int timeout_ms);
    // Closes the balloon shown (or on its way); nothing when none is.
    void close();

    // The service's id of the balloon shown now; 0 when none is (or its id is not in yet).
    uint32_t shown_id() const { return shown_id_; }

  private slots:
    void notification_closed(uint id, uint reason);

  private:
    void close_id(uint32_t id);

    QDBusConnection bus_;
    Fallback fallback_;
    uint32_t shown_id_ = 0;
    // The last id closed: a replacement answered with it after the close is gone already.
    uint32_t closed_id_ = 0;
    // Counts every show and close: an answer that belongs to an older count is a balloon no
    // longer wanted.
    uint64_t generation_ = 0;
};

}  // namespace qf
