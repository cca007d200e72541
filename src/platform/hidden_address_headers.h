// A message for GMime's own message parser with its address lists kept from GMime's reader.
//
// GMime's message parser reads every Sender, From, Reply-To, To, Cc and Bcc header of a message,
// and of every message attached to it, with its reader of address lists, which recurses once per
// group and reads a list of entries without "@" in time that grows with the square of its length.
// The recovery's mailer needs none of what that reader gives (it reads the sender with the
// program's own parser), so each such header's value is handed to GMime as a short token and put
// back, byte for byte, in what GMime writes.
//
// Every line that starts with one of those names and a colon is taken, wherever it stands (in a
// header block or not: a value is put back in any text that holds its token), together with the
// lines folded onto it. Such lines are never boundaries, empty lines or header names of any other
// kind, so GMime reads the message's structure as it would read the message itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qf {

class HiddenAddressHeaders {
  public:
    // `added` holds every text the caller will add to the message: no token occurs in any of them.
    HiddenAddressHeaders(std::string_view source, const std::vector<std::string_view>& added);

    // The source with each address header's value (from after its colon to the end of its last
    // folded line, without that line's end; up to a NUL within it, where GMime stops reading a
    // header) replaced by its token.
    const std::string& source() const { return text_; }
    // The values taken out, in the order they stand.
    const std::vector<std::string>& values() const { return values_; }

    // `text` (what GMime wrote of the message, or a piece of the source as GMime holds it) with each
    // token replaced by its value. A token cut short by its last character (GMime ends a part's
    // content one character early where a line ending in LF alone stands before a boundary line
    // ending in CR LF) gives its value cut the same way.
    std::string restored(std::string_view text) const;

  private:
    std::string text_;
    std::string prefix_;  // each token: prefix_, its number, '~'
    std::vector<std::string> values_;
};

}  // namespace qf
