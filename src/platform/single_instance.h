// One running filter per user. A lock file (any version) tells whether the program already runs;
// a local socket named after the running window's caption ("Quillfen " and the version) lets a
// second start ask it to bring its window to the front. Both live in the user's runtime folder
// ($XDG_RUNTIME_DIR/quillfen, owner-only), and the socket accepts only its owner. The socket
// takes one request, the line "raise"; anything else is dropped.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>
#include <string>

namespace qf {

// What became of a start's claim to be the one running filter.
struct InstanceClaim {
    enum class Outcome {
        ours,             // this process is the one instance now
        another_running,  // another instance of the program (any version) runs
        failed,           // the lock could not be taken or read: nothing is known of another instance
    };
    Outcome outcome = Outcome::ours;
    std::string problem;  // failed: what went wrong, in words
};

// One running filter per user: the running one is found by the caption of its window, "Quillfen "
// and the version, so that a start of another version brings nothing up (but still ends).
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
    // Takes the lock that makes this process the one instance, unless another instance holds it.
    virtual InstanceClaim claim_instance() = 0;
    // Asks the instance whose caption is `caption` to restore its window and come to the front;
    // false when no such instance answered.
    virtual bool bring_running_to_front(const std::string& caption) = 0;
    // Answers such requests from now on.
    virtual bool start_listening(const std::string& caption) = 0;
};


class SingleInstance final : public QObject, public InstanceGuard {
    Q_OBJECT
public:
    // `folder`: where the lock and the socket live; empty means $XDG_RUNTIME_DIR/quillfen.
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    InstanceClaim claim_instance() override;
    bool bring_running_to_front(const std::string& caption) override;
    bool start_listening(const std::string& caption) override;

    // Gives up the lock and the socket (the orderly exits call it before the process ends).
    void release();

    const QString& folder() const { return folder_; }
    // True while this process holds the lock, that is while it is the one running filter.
    bool held() const { return locked_; }

signals:
    // A second start asked for the window.
    void raise_requested();

private:
    void accept_connections();
    InstanceClaim held_lock_claim();

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    bool locked_ = false;
};

// The runtime folder of the lock and socket: $XDG_RUNTIME_DIR/quillfen (or the runtime location
// Qt chooses when the variable is missing), created owner-only.
QString default_instance_folder();

}  // namespace qf
