// What the program and GMime ask about character sets while a CharsetCalls lives: the set names
// GMime looks up (it keeps each for the rest of the run) and the converters opened and closed.
// Only test_platform counts them: its own iconv_open, iconv_close and g_mime_charset_iconv_name
// stand before the libraries' ones (GMime's calls too reach them) and pass every call on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qf::test {

class CharsetCalls {
  public:
    CharsetCalls();
    ~CharsetCalls();
    CharsetCalls(const CharsetCalls&) = delete;
    CharsetCalls& operator=(const CharsetCalls&) = delete;

    // Names (lower-cased) GMime was asked to look up that it had not been asked before in this
    // process: what its name cache has grown by.
    std::vector<std::string> new_names() const;
    // Whether GMime was asked to look up `name` (in any case) meanwhile.
    bool looked_up(std::string_view name) const;
    // Converters opened meanwhile, and those of them opened from a set of which no converter was
    // open: each of those loads the set's code anew.
    int opens() const;
    int loads() const;
};

}  // namespace qf::test
