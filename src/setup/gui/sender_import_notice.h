// The notice shown before every known-sender import, and the file dialog that follows it.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace qf {

// Modal over `parent`, a little right of and below its top-left corner; returns on its OK. The
// link opens the help page on importing through `open_help`.
void show_sender_import_notice(QWidget* parent, const std::function<void()>& open_help);

// The open-file dialog for comma-separated files, opened in `start_folder`; "" when cancelled.
std::string pick_sender_import_file(QWidget* parent, const std::string& start_folder);

}  // namespace qf
