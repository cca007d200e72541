#include "platform/gui/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "platform/gui/plain_text.h"
#include "platform/gui/screen_fit.h"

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

// Often enough that the exit follows the end of a session without a noticeable pause, rarely
// enough to cost nothing while the check goes on.
constexpr int kAnswerIntervalMs = 50;

QAbstractButton* default_answer(QMessageBox& box) {
    if (QAbstractButton* b = box.defaultButton()) return b;
    const QList<QAbstractButton*> buttons = box.buttons();
    if (buttons.size() == 1) return buttons.front();
    return box.escapeButton();
}

}  // namespace

QString message_box_text(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A box wraps its text at blanks only, so a long name without any (a server name, an
    // account's description) would stretch it past the screen: such a run gets places to wrap.
    return with_wrap_points(s);
}

namespace {

void show_box(QWidget* parent, QMessageBox::Icon icon, const std::string& text) {
    NormalCursor cursor;
    QMessageBox box(icon, kTitle, message_box_text(text), QMessageBox::Ok, shown_parent(parent));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void show_message_box(QWidget* parent, const std::string& text) {
    show_box(parent, QMessageBox::Information, text);
}

void show_failure_box(QWidget* parent, const std::string& text) {
    show_box(parent, QMessageBox::Warning, text);
}

NoticeBox::~NoticeBox() { delete box_; }

QMessageBox* NoticeBox::box() const { return box_ != nullptr && box_->isVisible() ? box_.data() : nullptr; }

void NoticeBox::show(QWidget* parent, const std::string& text) {
    if (QMessageBox* open = box()) {
        text_ += "\r\r" + text;
        open->setText(message_box_text(text_));
        return;
    }
    delete box_;
    text_ = text;
    auto* box = new QMessageBox(QMessageBox::Warning, kTitle, message_box_text(text_), QMessageBox::Ok,
                                shown_parent(parent));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box_ = box;
    box->show();
    box->raise();
}

bool ask_yes_no_box(QWidget* parent, const std::string& text) { return ask_yes_no_box(parent, text, {}); }

bool ask_yes_no_box(QWidget* parent, const std::string& text, const std::string& title) {
    NormalCursor cursor;
    QMessageBox box(QMessageBox::Question, title.empty() ? QString(kTitle) : QString::fromStdString(title),
                    message_box_text(text), QMessageBox::Yes | QMessageBox::No, shown_parent(parent));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::string input_box(QWidget* parent, const std::string& prompt, const std::string& title,
                      const std::string& default_text) {
    NormalCursor cursor;
    QInputDialog box(shown_parent(parent));
    box.setWindowTitle(QString::fromStdString(title));
    box.setLabelText(message_box_text(prompt));
    // The prompt is plain text, and a long one wraps rather than widening the box past the screen.
    if (auto* label = box.findChild<QLabel*>()) {
        set_plain_text(label, label->text());
        label->setWordWrap(true);
    }
    box.setTextValue(QString::fromStdString(default_text));
    box.setInputMode(QInputDialog::TextInput);
    fit_to_screen(&box);
    if (box.exec() != QDialog::Accepted) return {};
    return box.textValue().toStdString();
}

UnattendedBoxAnswerer::UnattendedBoxAnswerer(std::function<void(const std::string&)> log)
    : log_(std::move(log)) {
    timer_.setInterval(kAnswerIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer_innermost(); });
}

void UnattendedBoxAnswerer::start() {
    if (timer_.isActive()) return;
    // The timer runs in the event loop of whichever box is open, and keeps going for boxes that
    // open later (the check may show another on its way to its end) or that refuse to close at
    // the first try (a dialog in the middle of a test of its own).
    timer_.start();
}

void UnattendedBoxAnswerer::answer_innermost() {
    // Only the innermost box runs its event loop; those below it return one after another once
    // it has closed.
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible()) return;
    // A dialog that is busy may stay open and is asked again; it is logged once.
    const bool first_try = w != last_tried_;
    last_tried_ = w;
    const std::string title = w->windowTitle().toStdString();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        if (QAbstractButton* answer = default_answer(*box)) {
            if (log_ && first_try) {
                log_("Session ending - message box \"" + title + "\" answered " +
                     answer->text().remove(QLatin1Char('&')).toStdString());
            }
            answer->click();
            return;
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(w)) {
        if (log_ && first_try) log_("Session ending - dialog \"" + title + "\" cancelled");
        dialog->reject();
    }
}

}  // namespace qf
