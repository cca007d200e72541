#include "platform/single_instance.h"

#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <cerrno>
#include <cstring>

namespace qf {

namespace {

constexpr int kRequestMaxBytes = 64;
constexpr int kConnectTimeoutMs = 2000;

}  // namespace

QString default_instance_folder() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (base.isEmpty() || !QDir(base).exists()) base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return base + QStringLiteral("/quillfen");
}

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), folder_(folder.isEmpty() ? default_instance_folder() : std::move(folder)) {}

SingleInstance::~SingleInstance() { release(); }

InstanceClaim SingleInstance::claim_instance() {
    if (locked_) return {};
    const QByteArray path = QFile::encodeName(folder_);
    const std::string folder = path.toStdString();
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return {InstanceClaim::Outcome::failed,
                "the folder " + folder + " could not be created: " + std::strerror(errno)};
    }
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        return {InstanceClaim::Outcome::failed,
                "the folder " + folder + " cannot be read: " + std::strerror(errno)};
    }
    if (!S_ISDIR(st.st_mode)) return {InstanceClaim::Outcome::failed, folder + " is not a folder"};
    ::chmod(path.constData(), 0700);
    lock_ = std::make_unique<QLockFile>(folder_ + QStringLiteral("/instance.lock"));
    // The lock is held for the program's whole life; one left by a process that died is taken over.
    lock_->setStaleLockTime(0);
    locked_ = lock_->tryLock(0);
    if (locked_) return {};
    const std::string lock_path = QFile::encodeName(lock_->fileName()).toStdString();
    switch (lock_->error()) {
        case QLockFile::LockFailedError:
            return held_lock_claim();
        case QLockFile::PermissionError:
            return {InstanceClaim::Outcome::failed,
                    "the lock file " + lock_path + " could not be made: no permission to write in " + folder};
        default:
            return {InstanceClaim::Outcome::failed,
                    "the lock file " + lock_path + " could not be made (is the disk full?)"};
    }
}

InstanceClaim SingleInstance::held_lock_claim() {
    // Held, as far as the lock says: only a lock that names a process still alive is another
    // instance. One that cannot be read, or that names a process that is gone and could not be
    // taken over, says nothing about another instance.
    const std::string lock_path = QFile::encodeName(lock_->fileName()).toStdString();
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock_->getLockInfo(&pid, &host, &app) || pid <= 0) {
        return {InstanceClaim::Outcome::failed,
                "the lock file " + lock_path + " is there but cannot be read"};
    }
    // A process of another machine (a shared home) cannot be looked for from here.
    const bool elsewhere = !host.isEmpty() && host != QSysInfo::machineHostName();
    if (elsewhere || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
        return {InstanceClaim::Outcome::another_running, {}};
    return {InstanceClaim::Outcome::failed,
            "the lock file " + lock_path + " was left by a run that has ended and cannot be removed"};
}

bool SingleInstance::bring_running_to_front(const std::string& caption) {
    QLocalSocket socket;
    socket.connectToServer(folder_ + QLatin1Char('/') + QString::fromStdString(caption));
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    socket.write("raise\n");
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    return sent;
}

bool SingleInstance::start_listening(const std::string& caption) {
    if (!locked_) return false;
    const QString name = folder_ + QLatin1Char('/') + QString::fromStdString(caption);
    // We hold the lock, so a socket file there was left by a run that ended without removing it.
    QLocalServer::removeServer(name);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        server_.reset();
        return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept_connections);
    return true;
}

void SingleInstance::accept_connections() {
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket* socket = server_->nextPendingConnection();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kRequestMaxBytes) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kRequestMaxBytes).trimmed();
            socket->disconnectFromServer();
            if (line == "raise") emit raise_requested();
        });
        // The request may already be there when the connection is taken.
        if (socket->bytesAvailable() > 0) emit socket->readyRead();
    }
}

void SingleInstance::release() {
    if (server_) {
        server_->close();
        server_.reset();
    }
    if (lock_ && locked_) lock_->unlock();
    locked_ = false;
}

}  // namespace qf
