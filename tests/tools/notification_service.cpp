// A desktop notification service for tests: owns org.freedesktop.Notifications on the session bus
// that DBUS_SESSION_BUS_ADDRESS names and writes every Notify and CloseNotification it gets to its
// standard output, one line each:
//   notify <id> <replaces_id> <expire_timeout> <summary>|<body>
//   close <id>
// It says "ready" once it owns the name, answers ids from 1 up, and sends NotificationClosed for
// each closed notification that it showed, as a real service does.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    using QObject::QObject;

  public slots:
    uint Notify(const QString& /*app_name*/, uint replaces_id, const QString& /*app_icon*/,
                const QString& summary, const QString& body, const QStringList& /*actions*/,
                const QVariantMap& /*hints*/, int expire_timeout) {
        const uint id = replaces_id != 0 && shown_.contains(replaces_id) ? replaces_id : ++last_id_;
        shown_.insert(id);
        say(QStringLiteral("notify %1 %2 %3 %4|%5")
                .arg(id)
                .arg(replaces_id)
                .arg(expire_timeout)
                .arg(summary, body));
        return id;
    }

    void CloseNotification(uint id) {
        say(QStringLiteral("close %1").arg(id));
        if (shown_.remove(id)) {
            QDBusMessage closed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                             QStringLiteral("org.freedesktop.Notifications"),
                                                             QStringLiteral("NotificationClosed"));
            closed << id << 3u;
            QDBusConnection::sessionBus().send(closed);
        }
    }

    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
        vendor = QStringLiteral("quillfen tests");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("notification recorder");
    }

  private:
    static void say(const QString& line) {
        std::fputs((line + '\n').toUtf8().constData(), stdout);
        std::fflush(stdout);
    }

    uint last_id_ = 0;
    QSet<uint> shown_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    NotificationService service;
    if (!bus.isConnected() ||
        !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fputs("no session bus, or the name is taken\n", stderr);
        return 1;
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return app.exec();
}

#include "notification_service.moc"
