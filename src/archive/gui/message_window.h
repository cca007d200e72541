// A plain modal window that shows one archived message whole: From, To, Subject and the text,
// read-only and as plain text, with the buttons that recover or delete it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "archive/archive_views.h"

namespace qf {

inline constexpr const char* kMessageWindowCaption = "Quillfen Message Preview";

class MessageWindow final : public QDialog {
    Q_OBJECT
  public:
    explicit MessageWindow(QWidget* parent = nullptr);

    void fill(const PreviewFields& fields);
    // "restore", "delete" or "" (closed).
    const std::string& answer() const { return answer_; }

    QLineEdit* From() const { return from_; }
    QLineEdit* To() const { return to_; }
    QLineEdit* Subject() const { return subject_; }
    QPlainTextEdit* body() const { return body_; }
    QLabel* spambin() const { return spambin_; }
    QPushButton* Restore() const { return restore_; }
    QPushButton* Delete() const { return delete_; }
    QPushButton* Close() const { return close_; }

  private:
    QLineEdit* from_;
    QLineEdit* to_;
    QLineEdit* subject_;
    QPlainTextEdit* body_;
    QLabel* spambin_;
    QPushButton* restore_;
    QPushButton* delete_;
    QPushButton* close_;
    std::string answer_;
};

class QtMessageWindow final : public PreviewWindowView {
  public:
    explicit QtMessageWindow(QWidget* main_window) : main_window_(main_window) {}
    std::string showpreview(const PreviewFields& fields) override;

  private:
    QWidget* main_window_;
};

}  // namespace qf
