#include "archive/archive_services.h"

#include "core/log_writer.h"
#include "archive/recovery.h"

namespace qf {

void PlaceholderArchiveServices::report_mail() { write_log(m_, "report_mail: not available in this build"); }

int16_t PlaceholderArchiveServices::restore_mail(const std::string&) {
    write_log(m_, "restore_mail: not available in this build");
    return 0;
}

void PlaceholderArchiveServices::show_message_in_pane() {
    write_log(m_, "show_message_in_pane: not available in this build");
}

int16_t RecoveringArchiveServices::restore_mail(const std::string& command_line) {
    return recovery_.restore_from_link(command_line);
}

}  // namespace qf
