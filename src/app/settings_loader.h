// Loading the program-wide settings into the main window's state, and exporting the settings to a
// file the user can take to another computer.
#pragma once

#include <string>

namespace qf {

struct Main;
class SettingsStore;

// Copies the "Global" keys into m.settings. Keys that say nothing (a missing debug key, a
// blacklist zone of "0", an unknown filter level) leave their variables as they were; the
// report-day list is rebuilt from the seven day keys. No stored value can make it fail. Also loads
// the marks of the program's own mail (core/own_marks.h), making them at the first load.
void get_registry_settings(Main& m, SettingsStore& store);

// The export file's name, in the desktop folder.
inline constexpr const char* kExportFileName = "quillfen.reg";

struct ExportResult {
    bool ok = false;
    std::string path;     // the file written (or that could not be written)
    std::string message;  // what to show the user
};

// The user's desktop folder: XDG_DESKTOP_DIR, else the desktop the user's folder settings name,
// else ~/Desktop.
std::string desktop_folder();

// Writes the whole store, without the spam folder (it differs between computers), without any
// password and without the installation's own marks (core/own_marks.h), to quillfen.reg in
// `desktop_dir` (the desktop folder when empty, created when missing), owner-only. The store itself
// is not touched. The caller shows the message.
ExportResult export_settings(Main& m, const SettingsStore& store, const std::string& desktop_dir = {});

}  // namespace qf
