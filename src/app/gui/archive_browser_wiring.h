// Wires the main window's spam list, its View, Recover and Delete buttons to the list's commands.
#pragma once

namespace qf {

class MainWindowFrame;
class ArchiveBrowser;

void connect_archive_browser(MainWindowFrame& window, ArchiveBrowser& browser);

}  // namespace qf
