// The program's logon entry. The three operations keep the names and arguments they have in the
// main window and the options dialog; on this desktop the "Startup group" is the user's autostart
// folder and an item is one desktop entry file in it. Nothing is shown when they fail: the
// program starts without the entry, and the reason goes to the log.
#pragma once

#include <string>

#include "platform/autostart.h"

namespace qf {

struct Main;

// Makes sure the autostart folder exists. The group's name and path are not used: a desktop has
// one folder of entries started at logon, whatever group the caller names.
void CreateProgManGroup(Main& form, const std::string& GroupName, const std::string& GroupPath);

// Writes the entry that starts `CmdLine` (the program's full path) at logon, with no arguments,
// under the title `IconTitle`.
void CreateProgManItem(Main& form, const std::string& CmdLine, const std::string& IconTitle);

// Removes the entry of the title `IconTitle`.
void DeleteProgManItem(Main& form, const std::string& IconTitle);

// The same operations on explicit folders (the ones above use AutostartDirs::from_environment()).
void create_startup_group(Main& form, const AutostartDirs& dirs);
void create_startup_item(Main& form, const AutostartDirs& dirs, const std::string& CmdLine,
                         const std::string& IconTitle);
void delete_startup_item(Main& form, const AutostartDirs& dirs, const std::string& IconTitle);

}  // namespace qf
