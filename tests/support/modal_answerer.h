// Answers the modal boxes that the code under test opens, as a user would: while it lives it looks
// for an active message box, input box or other small dialog every few milliseconds, records what
// it showed and plays the next scripted answer. Windows it is told to leave alone (the dialog a
// test drives itself) are skipped.
#pragma once

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace qf::test {

class ModalAnswerer {
  public:
    struct Seen {
        std::string kind;  // "message", "question", "input" or the dialog's object name
        std::string title;
        std::string text;   // the message; for an input box its prompt
        std::string value;  // an input box's default text
        bool plain_text = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    ModalAnswerer() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    void leave_alone(QWidget* w) { skipped_.insert(w); }

    // Answers in order. Message boxes: "OK", "Yes", "No". Input boxes: the text to enter, or
    // "<cancel>". Other dialogs: the object name of the button to click. With none left, boxes
    // are confirmed (OK / No / Cancel, other dialogs closed).
    std::deque<std::string> answers;
    std::vector<Seen> seen;

    std::vector<std::string> texts(const std::string& kind) const {
        std::vector<std::string> out;
        for (const Seen& s : seen) {
            if (s.kind == kind) out.push_back(s.text);
        }
        return out;
    }

  private:
    std::string next() {
        if (answers.empty()) return {};
        std::string a = answers.front();
        answers.pop_front();
        return a;
    }

    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (w == nullptr || skipped_.count(w) != 0 || !w->isVisible() || w == last_) return;
        last_ = w;
        // Answer from a fresh turn of the event loop, never from inside the box's own show.
        QTimer::singleShot(0, w, [this, w] { answer(w); });
    }

    void answer(QWidget* w) {
        last_ = nullptr;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            const bool question = box->standardButtons().testFlag(QMessageBox::Yes);
            seen.push_back({question ? "question" : "message",
                            box->windowTitle().toStdString(),
                            box->text().toStdString(),
                            {},
                            box->textFormat() == Qt::PlainText,
                            box->icon()});
            const std::string a = next();
            if (question) {
                box->button(a == "Yes" ? QMessageBox::Yes : QMessageBox::No)->click();
            } else {
                box->button(QMessageBox::Ok)->click();
            }
            return;
        }
        if (auto* input = qobject_cast<QInputDialog*>(w)) {
            seen.push_back({"input", input->windowTitle().toStdString(), input->labelText().toStdString(),
                            input->textValue().toStdString(), false});
            const std::string a = next();
            if (a == "<cancel>" || a.empty()) {
                input->reject();
            } else {
                input->setTextValue(QString::fromStdString(a));
                input->accept();
            }
            return;
        }
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog == nullptr) return;
        std::string text;
        for (QLabel* l : dialog->findChildren<QLabel*>()) text += l->text().toStdString() + "\n";
        seen.push_back(
            {dialog->objectName().toStdString(), dialog->windowTitle().toStdString(), text, {}, true});
        const std::string a = next();
        if (auto* b = dialog->findChild<QPushButton*>(QString::fromStdString(a))) {
            b->click();
        } else {
            dialog->reject();
        }
    }

    QTimer timer_;
    std::set<QWidget*> skipped_;
    QPointer<QWidget> last_;
};

}  // namespace qf::test
