/*
 * Passes spam reports on to the spam report object and recovery links on to the recovery object.
 */
#include "archive/archive_services.h"

#include "archive/recovery.h"
#include "archive/report_mail.h"

namespace qf {

void RecoveringArchiveServices::report_mail() { report_.report_mail(); }

int16_t RecoveringArchiveServices::restore_mail(const std::string& command_line) {
    return recovery_.restore_from_link(command_line);
}

}  // namespace qf
