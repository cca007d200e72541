#include "platform/gui/tray.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "platform/gui/plain_text.h"

namespace qf {

namespace {

// The plain picture: a blue shield with a white quill stroke, drawn on a 16-unit grid.
void draw_plain(QPainter& p) {
    QPainterPath shield;
    shield.moveTo(8, 0.5);
    shield.lineTo(15, 2.5);
    shield.lineTo(14, 9.5);
    shield.quadTo(12, 13.5, 8, 15.5);
    shield.quadTo(4, 13.5, 2, 9.5);
    shield.lineTo(1, 2.5);
    shield.closeSubpath();
    p.setPen(QPen(QColor(20, 50, 110), 1));
    p.setBrush(QColor(45, 100, 190));
    p.drawPath(shield);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 11.5), QPointF(11, 4));
    p.setPen(QPen(Qt::white, 1.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11, 4), QPointF(11.5, 7));
}

void draw_check_mark(QPainter& p) {
    p.setPen(QPen(QColor(20, 90, 20), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(3.5, 9), QPointF(7, 13), QPointF(14, 4)}));
    p.setPen(QPen(QColor(70, 220, 70), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(3.5, 9), QPointF(7, 13), QPointF(14, 4)}));
}

void draw_envelope(QPainter& p) {
    const QRectF body(2.5, 8.5, 11, 7);
    p.setPen(QPen(QColor(90, 70, 10), 1));
    p.setBrush(QColor(255, 220, 90));
    p.drawRect(body);
    p.drawPolyline(QPolygonF({body.topLeft(), QPointF(8, 12.5), body.topRight()}));
}

QPixmap draw_picture(TrayPicture picture, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    draw_plain(p);
    if (picture == TrayPicture::checking) draw_check_mark(p);
    if (picture == TrayPicture::mail_waiting) draw_envelope(p);
    return pm;
}

}  // namespace

QIcon tray_picture_icon(TrayPicture picture) {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) icon.addPixmap(draw_picture(picture, size));
    return icon;
}

QtTrayIcon::QtTrayIcon(QObject* parent) : QtTrayIcon(QDBusConnection::sessionBus(), parent) {}

QtTrayIcon::QtTrayIcon(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), notifications_(bus, [this](const QString& title, const QString& text, int timeout_ms) {
          // Where no notification service runs, the notification area shows the message itself.
          icon_.showMessage(title, text, QSystemTrayIcon::Information, timeout_ms);
          tray_message_shown_ = true;
      }) {
    check_now_ = menu_.addAction(QStringLiteral("&Check Now"));
    menu_.addSeparator();
    restore_ = menu_.addAction(QStringLiteral("&Restore"));
    close_ = menu_.addAction(QStringLiteral("&Close"));
    connect(check_now_, &QAction::triggered, this, &QtTrayIcon::check_now_requested);
    connect(restore_, &QAction::triggered, this, &QtTrayIcon::restore_requested);
    connect(close_, &QAction::triggered, this, &QtTrayIcon::close_requested);
    // Status-notifier hosts show the menu themselves, so it is installed up front and its commands
    // are switched off while start-up's set-up dialogs run.
    connect(&menu_, &QMenu::aboutToShow, this, [this] {
        const bool allowed = !menu_allowed_ || menu_allowed_();
        for (QAction* a : menu_.actions()) a->setEnabled(allowed);
    });
    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            emit tray_event(kTrayLeftButtonUp);
            break;
        case QSystemTrayIcon::DoubleClick:
            emit tray_event(kTrayLeftDoubleClick);
            break;
        case QSystemTrayIcon::Context:
            emit tray_event(kTrayRightButtonUp);
            break;
        default:
            break;
        }
    });
}

QtTrayIcon::~QtTrayIcon() { icon_.hide(); }

bool QtTrayIcon::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void QtTrayIcon::add(TrayPicture picture, const std::string& tip) {
    modify(picture, tip);
    icon_.show();
}

void QtTrayIcon::modify(TrayPicture picture, const std::string& tip) {
    icon_.setIcon(tray_picture_icon(picture));
    // The tip names the accounts whose check failed with the server's own words: shown as they are,
    // never read as markup.
    icon_.setToolTip(never_markup(QString::fromStdString(tray_tip_text(tip))));
}

void QtTrayIcon::remove() { icon_.hide(); }

void QtTrayIcon::show_balloon(const std::string& title, const std::string& text, int timeout_ms) {
    notifications_.show(QString::fromStdString(title), QString::fromStdString(text), timeout_ms);
}

void QtTrayIcon::clear_balloon() {
    notifications_.close();
    if (tray_message_shown_) {
        // An empty message takes back the one the tray drew itself.
        icon_.showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 0);
        tray_message_shown_ = false;
    }
}

void QtTrayIcon::popup_menu() {
    // The menu is the icon's context menu, which the notification area opens itself on the same
    // right click.
}

}  // namespace qf
