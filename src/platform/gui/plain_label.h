// A label for outside text (a server's reply, an account's or a file's name): plain text from the
// moment it is made, and its tip shown as the characters it holds, whatever text it gets later.
// So a label that can ever carry such text cannot be left reading markup by a caller that forgets.
#pragma once

#include <QLabel>

namespace qf {

class PlainLabel : public QLabel {
  public:
    explicit PlainLabel(QWidget* parent = nullptr);
    explicit PlainLabel(const QString& text, QWidget* parent = nullptr);

  protected:
    // The tip (the text given to setToolTip, as it is) goes through the program's plain tip.
    bool event(QEvent* event) override;
};

}  // namespace qf
