// Archived messages for the tests of the spam list, the pane and the message window, and a spam
// folder with an index that lists them.
#pragma once

#include <string>
#include <vector>

#include "mailcheck/archive_file.h"
#include "mailcheck/message_index.h"
#include "support/temp_dir.h"

namespace qf::test {

// A plain-text message whose body has doubled line breaks.
inline const std::string kPlainMessage =
    "From: Pill Shop <deals@pills.example>\r\n"
    "To: me@home.example, other@home.example\r\n"
    "Subject: Cheap pills\r\n"
    "\r\n"
    "Buy now\r\n\r\n\r\nwhile stocks last\r\n";

// HTML only, with the body starting after a line holding <html>.
inline const std::string kHtmlOnlyMessage =
    "From: promo@offers.example\r\n"
    "Subject: Big sale\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<html>\r\n"
    "<body><p>Hello there, friend</p></body>\r\n"
    "</html>\r\n";

// Plain and HTML alternatives.
inline const std::string kMultipartMessage =
    "From: news@letters.example\r\n"
    "To: me@home.example\r\n"
    "Subject: Newsletter\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Plain words of the letter\r\n"
    "--b1\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<html><body><b>HTML words</b></body></html>\r\n"
    "--b1--\r\n";

// A message with an attachment; archived in the encoded form.
inline const std::string kAttachmentMessage =
    "From: Sender <sender@files.example>\r\n"
    "To: me@home.example\r\n"
    "Subject: Your invoice\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"m1\"\r\n"
    "\r\n"
    "--m1\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Please open the attached invoice\r\n"
    "--m1\r\n"
    "Content-Type: application/octet-stream; name=\"invoice.exe\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAgAAAAA==\r\n"
    "--m1--\r\n";

// One spam record of index2.txt.
inline std::string spam_record(const std::string& id, const std::string& account, const std::string& from,
                               const std::string& subject, const std::string& received) {
    return std::string(kSpamRecordMarker) + "\r\n" + id + "\r\n" + account + "\r\n" + from + "\r\n" +
           subject + "\r\n" + received + "\r\n";
}

}  // namespace qf::test
