// The program's message boxes, questions and input boxes. Message texts are plain text (they
// carry outside data: server replies, descriptions), titled "Quillfen" unless a title is given,
// and shown with the normal cursor even while the caller shows the wait cursor.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace qf {

// A message text with the program's CR line breaks made into the toolkit's.
QString message_box_text(const std::string& text);

// A box with an OK button.
void show_message_box(QWidget* parent, const std::string& text);
// A question with Yes and No; true for Yes.
bool ask_yes_no_box(QWidget* parent, const std::string& text);
// An input box with a prompt, a title and a default answer; "" when cancelled.
std::string input_box(QWidget* parent, const std::string& prompt, const std::string& title,
                      const std::string& default_text);

}  // namespace qf
