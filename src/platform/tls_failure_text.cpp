/*
 * Turns a failed TLS handshake into a sentence a user can act on. The certificate faults Qt
 * reported are mapped to phrases and joined. Only when none were reported is the library's text
 * searched, without regard to case, for known signs: first of certificate faults, then of a server
 * answering in plain text. A general sentence is the last resort.
 */
#include "platform/tls_failure_text.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace qf {

namespace {

// Several QSslError codes share one phrase (the chain and trust failures), so the user sees the
// cause rather than the code; any code not listed gets the general verification sentence.
std::string certificate_fault(QSslError::SslError error, const std::string& host) {
    switch (error) {
        case QSslError::HostNameMismatch:
            return "the server's certificate is not valid for the name " + host;
        case QSslError::CertificateExpired:
            return "the server's certificate has expired";
        case QSslError::CertificateNotYetValid:
            return "the server's certificate is not valid yet";
        case QSslError::CertificateRevoked:
            return "the server's certificate has been revoked";
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
        case QSslError::InvalidCaCertificate:
            return "the server's certificate is not from an authority this computer trusts";
        default:
            return "the server's certificate could not be verified";
    }
}

}  // namespace

std::string tls_failure_text(const QList<QSslError>& errors, const QString& library_text,
                             const std::string& host, int port) {
    std::vector<std::string> faults;
    for (const QSslError& e : errors) {
        std::string fault = certificate_fault(e.error(), host);
        // Different errors often map to one phrase (SelfSignedCertificateInChain together with
        // UnableToGetLocalIssuerCertificate, say), so repeats are skipped and the order of first
        // appearance is kept.
        if (std::find(faults.begin(), faults.end(), fault) == faults.end())
            faults.push_back(std::move(fault));
    }
    if (!faults.empty()) {
        std::string text;
        // The phrases are joined with "; " in that order, with no separator before the first.
        for (const std::string& f : faults) text += (text.empty() ? "" : "; ") + f;
        return text;
    }
    // Without the faults themselves (a library that reports only its text), its words tell them.
    const QString lower = library_text.toLower();
    const auto says = [&lower](std::initializer_list<const char*> signs) {
        return std::any_of(signs.begin(), signs.end(),
                           [&lower](const char* s) { return lower.contains(QLatin1String(s)); });
    };
    // The checks run in this order, so a text naming both an expiry and a host mismatch reports
    // the expiry. certificate_fault is reused so the wording matches the case where faults were
    // reported.
    if (says({"certificate has expired"})) return certificate_fault(QSslError::CertificateExpired, host);
    if (says({"certificate is not yet valid"}))
        return certificate_fault(QSslError::CertificateNotYetValid, host);
    if (says({"subject name matches", "does not match target host", "hostname mismatch"})) {
        return certificate_fault(QSslError::HostNameMismatch, host);
    }
    if (says({"self-signed certificate", "self signed certificate", "unable to get local issuer",
              "unable to get issuer", "unable to verify the first certificate"})) {
        return certificate_fault(QSslError::CertificateUntrusted, host);
    }
    // A plain-text answer to the handshake: the port is one for unencrypted POP3 or SMTP.
    for (const char* sign :
         {"wrong version number", "packet length too long", "unknown protocol", "http request"}) {
        // These phrases come up when the bytes received are not a TLS record, as when the server
        // greets in plain text. The port is named so the user can check it against their settings.
        if (lower.contains(QLatin1String(sign))) {
            return "the server did not answer with TLS on port " + std::to_string(port) +
                   " (it may expect an unencrypted connection there)";
        }
    }
    // Reached when no faults were reported and no known phrase appears, including when the library
    // text is empty.
    return "a secure connection to the server could not be set up";
}

}  // namespace qf
