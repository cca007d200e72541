// Mail for the tests of the mailer and of recovery: an archived spam message with a plain and an
// HTML alternative and a binary attachment, addressed to lists that must never receive anything;
// checks on mail as it arrived; and mailer limits that keep a test short.
#pragma once

#include <string>

#include "platform/smtp_mailer.h"

namespace qf::test {

// Limits of a send in a test: `seconds` for connecting and for each reply or stall.
inline SmtpLimits test_limits(int seconds) {
    SmtpLimits limits;
    limits.connect_ms = seconds * 1000;
    limits.reply_s = seconds;
    limits.stall_s = seconds;
    limits.total_s = seconds * 4;
    return limits;
}

// The attachment part of spam_message(), exactly as it stands in the source.
inline constexpr const char* kAttachmentBlock =
    "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
    "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx\r\n";

// An archived spam message from spam@spam.test.
inline std::string spam_message() {
    return std::string(
               "Return-Path: <spam@spam.test>\r\n"
               "From: \"Spam Sender\" <spam@spam.test>\r\n"
               "To: me@home.test, other@victims.test\r\n"
               "Cc: cc@victims.test\r\n"
               "Bcc: hidden@victims.test\r\n"
               "Subject: Cheap =?utf-8?q?w=C3=A4tches?=\r\n"
               "Date: Mon, 2 Jun 2025 10:00:00 +0000\r\n"
               "Message-ID: <abc@spam.test>\r\n"
               "MIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
               "\r\n"
               "--outer\r\n"
               "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
               "\r\n"
               "--inner\r\n"
               "Content-Type: text/plain; charset=utf-8\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n"
               "\r\n"
               "Buy now=2C cheap w=C3=A4tches.\r\n"
               ".a line starting with a dot\r\n"
               "--inner\r\n"
               "Content-Type: text/html; charset=utf-8\r\n"
               "Content-Transfer-Encoding: base64\r\n"
               "\r\n"
               "PGh0bWw+PGJvZHk+PHA+QnV5IG5vdzwvcD48L2JvZHk+PC9odG1sPg==\r\n"
               "--inner--\r\n"
               "\r\n"
               "--outer\r\n") +
           kAttachmentBlock + "--outer--\r\n";
}

inline std::string trim_end(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

inline bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every line of `data` ends in CR LF: no bare CR or LF.
inline bool only_crlf(const std::string& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) return false;
        if (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n')) return false;
    }
    return true;
}

// The header block with the CR LF of its last line.
inline std::string header_block(const std::string& data) { return data.substr(0, data.find("\r\n\r\n") + 2); }

}  // namespace qf::test
