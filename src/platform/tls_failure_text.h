// What went wrong with a secure connection, in words a user can act on. The TLS library's own
// texts ("error:0A00010B:SSL routines::wrong version number") say little to a user; they belong
// in the log.
#pragma once

#include <QList>
#include <QSslError>
#include <QString>
#include <string>

namespace qf {

// `errors` are the certificate's faults the handshake reported (none when it failed before the
// certificate was looked at), `library_text` the library's text of the failure, `host` and `port`
// where the connection went.
std::string tls_failure_text(const QList<QSslError>& errors, const QString& library_text,
                             const std::string& host, int port);

}  // namespace qf
