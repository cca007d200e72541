// The program's message boxes, questions and input boxes. Message texts are plain text (they
// carry outside data: server replies, descriptions), titled "Quillfen" unless a title is given,
// and shown with the normal cursor even while the caller shows the wait cursor.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

namespace qf {

// A message text with the program's CR line breaks made into the toolkit's.
QString message_box_text(const std::string& text);

// A box with an OK button.
void show_message_box(QWidget* parent, const std::string& text);
// The same with the warning icon, for a message that reports a failure.
void show_failure_box(QWidget* parent, const std::string& text);
// A box with an OK button and the warning icon that does not wait for the user: the program goes
// on (its checks too) while the box is up. A notice shown while the box is up joins its text as a
// paragraph of its own, so several notices make one box.
class NoticeBox {
  public:
    NoticeBox() = default;
    ~NoticeBox();
    NoticeBox(const NoticeBox&) = delete;
    NoticeBox& operator=(const NoticeBox&) = delete;

    void show(QWidget* parent, const std::string& text);
    // The box while it is up, else null.
    QMessageBox* box() const;

  private:
    QPointer<QMessageBox> box_;
    std::string text_;
};

// A question with Yes and No; true for Yes.
bool ask_yes_no_box(QWidget* parent, const std::string& text);
// The same under its own title ("Quillfen" when `title` is empty).
bool ask_yes_no_box(QWidget* parent, const std::string& text, const std::string& title);
// An input box with a prompt, a title and a default answer; "" when cancelled.
std::string input_box(QWidget* parent, const std::string& prompt, const std::string& title,
                      const std::string& default_text);

// Once started, answers every modal box and dialog that is open or opens later, the innermost
// first, as nobody is left to answer it: a message box with its default button (its only button
// when it has no default, else its Escape button), any other dialog with its Cancel. The program
// starts it when the desktop session ends while a check runs, because the check, and with it the
// exit, waits for the box the check or a command run during it has open.
class UnattendedBoxAnswerer {
  public:
    // `log` gets one line for every box answered.
    explicit UnattendedBoxAnswerer(std::function<void(const std::string&)> log);
    UnattendedBoxAnswerer(const UnattendedBoxAnswerer&) = delete;
    UnattendedBoxAnswerer& operator=(const UnattendedBoxAnswerer&) = delete;

    void start();
    bool started() const { return timer_.isActive(); }

  private:
    void answer_innermost();

    std::function<void(const std::string&)> log_;
    QTimer timer_;
    QPointer<QWidget> last_tried_;
};

}  // namespace qf
