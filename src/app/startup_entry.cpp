/*
 * Logs autostart failures rather than showing them. The three operations under their older names
 * find the folders from the environment and hand off to the versions that take explicit folders.
 * Each of those versions passes an error text to a platform/autostart.h call and, when the call
 * fails, logs that text after a prefix naming the operation.
 */
#include "app/startup_entry.h"

#include "core/log_writer.h"
#include "core/program_state.h"

namespace qf {

void create_startup_group(Main& form, const AutostartDirs& dirs) {
    std::string error;
    if (!ensure_autostart_dir(dirs, &error)) write_log(form, "Startup group not created: " + error);
}

void create_startup_item(Main& form, const AutostartDirs& dirs, const std::string& CmdLine,
                         const std::string& IconTitle) {
    std::string error;
    // The title goes before the command line here, the reverse of this function's own argument
    // order.
    if (!write_autostart_entry(dirs, IconTitle, CmdLine, &error))
        write_log(form, "Startup item not created: " + error);
}

void delete_startup_item(Main& form, const AutostartDirs& dirs, const std::string& IconTitle) {
    std::string error;
    if (!remove_autostart_entry(dirs, IconTitle, &error))
        write_log(form, "Startup item not removed: " + error);
}

void CreateProgManGroup(Main& form, const std::string& /*GroupName*/, const std::string& /*GroupPath*/) {
    create_startup_group(form, AutostartDirs::from_environment());
}

void CreateProgManItem(Main& form, const std::string& CmdLine, const std::string& IconTitle) {
    create_startup_item(form, AutostartDirs::from_environment(), CmdLine, IconTitle);
}

void DeleteProgManItem(Main& form, const std::string& IconTitle) {
    delete_startup_item(form, AutostartDirs::from_environment(), IconTitle);
}

}  // namespace qf
