/*
 * Checks that tls_failure_text turns certificate errors, or the library's reported handshake text,
 * into a plain sentence that names the host or port.
 */
#include "platform/tls_failure_text.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(TlsFailureTextTest, SaysInWordsWhatWentWrong) {
    struct Case {
        const char* name;
        QList<QSslError> errors;
        const char* reported_text;
        const char* expected;
    };
    // With no certificate errors, the reported text decides: a wrong version number means the port
    // answered in plain text, and anything else gives a general sentence. The two issuer errors
    // give one phrase between them, a self-signed certificate gives the same phrase, and phrases
    // for different problems are joined by "; ".
    const std::vector<Case> cases = {
        {"plain text on a TLS port",
         {},
         "error:0A00010B:SSL routines::wrong version number",
         "the server did not answer with TLS on port 110 (it may expect an unencrypted connection there)"},
        {"other handshake failure",
         {},
         "error:0A000410:SSL routines::sslv3 alert handshake failure",
         "a secure connection to the server could not be set up"},
        {"wrong name",
         {QSslError(QSslError::HostNameMismatch)},
         "",
         "the server's certificate is not valid for the name pop.example.org"},
        {"expired", {QSslError(QSslError::CertificateExpired)}, "", "the server's certificate has expired"},
        {"unknown authority",
         {QSslError(QSslError::UnableToGetLocalIssuerCertificate),
          QSslError(QSslError::UnableToVerifyFirstCertificate)},
         "",
         "the server's certificate is not from an authority this computer trusts"},
        {"self-signed for another name",
         {QSslError(QSslError::SelfSignedCertificate), QSslError(QSslError::HostNameMismatch)},
         "",
         "the server's certificate is not from an authority this computer trusts; the server's certificate "
         "is not "
         "valid for the name pop.example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            tls_failure_text(c.errors, QString::fromLatin1(c.reported_text), "pop.example.org", 110);
        EXPECT_EQ(text, c.expected);
        // Each reported text in the table starts with "error:", so this shows the library's code
        // never reaches the sentence.
        EXPECT_EQ(text.find("error:"), std::string::npos) << "the library's code reached the user";
    }
}

}  // namespace
}  // namespace qf
