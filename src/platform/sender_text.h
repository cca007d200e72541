// A message's From as a person reads it, for lists: each sender's name and address without the
// header's quoting, encoded words decoded wherever the sending program put them.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// "Name <address>" for each mailbox of `from` (only the address for one without a name), joined
// by ", "; `from` itself, trimmed, when it holds no address to read.
std::string shown_sender(std::string_view from);

}  // namespace qf
