/*
 * Builds a recovery link from a message id, and takes the id back out of one, refusing text that
 * is no link or whose id the spam folder cannot hold.
 */
#include "archive/recovery_link.h"

#include "mailcheck/message_id.h"

namespace qf {

std::string recovery_link(std::string_view message_id) {
    std::string link(kRecoveryScheme);
    link += message_id;
    return link;
}

std::optional<std::string> recovery_link_id(std::string_view text) {
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text.substr(0, kRecoveryScheme.size()) != kRecoveryScheme) return std::nullopt;
    text.remove_prefix(kRecoveryScheme.size());
    if (text.find("..") != std::string_view::npos) return std::nullopt;
    if (!is_archive_id(text)) return std::nullopt;
    return std::string(text);
}

}  // namespace qf
