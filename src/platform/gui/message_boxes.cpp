#include "platform/gui/message_boxes.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace qf {

namespace {

const QString kTitle = QStringLiteral("Quillfen");

// The normal cursor for as long as a box is up, over a wait cursor the caller may show.
class NormalCursor {
  public:
    NormalCursor() : active_(QApplication::overrideCursor() != nullptr) {
        if (active_) QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~NormalCursor() {
        if (active_) QApplication::restoreOverrideCursor();
    }
    NormalCursor(const NormalCursor&) = delete;
    NormalCursor& operator=(const NormalCursor&) = delete;

  private:
    bool active_;
};

QWidget* shown_parent(QWidget* parent) { return parent != nullptr && parent->isVisible() ? parent : nullptr; }

}  // namespace

QString message_box_text(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

void show_message_box(QWidget* parent, const std::string& text) {
    NormalCursor cursor;
    QMessageBox box(QMessageBox::Information, kTitle, message_box_text(text), QMessageBox::Ok,
                    shown_parent(parent));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool ask_yes_no_box(QWidget* parent, const std::string& text) {
    NormalCursor cursor;
    QMessageBox box(QMessageBox::Question, kTitle, message_box_text(text), QMessageBox::Yes | QMessageBox::No,
                    shown_parent(parent));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::string input_box(QWidget* parent, const std::string& prompt, const std::string& title,
                      const std::string& default_text) {
    NormalCursor cursor;
    QInputDialog box(shown_parent(parent));
    box.setWindowTitle(QString::fromStdString(title));
    box.setLabelText(QString::fromStdString(prompt));
    box.setTextValue(QString::fromStdString(default_text));
    box.setInputMode(QInputDialog::TextInput);
    if (box.exec() != QDialog::Accepted) return {};
    return box.textValue().toStdString();
}

}  // namespace qf
