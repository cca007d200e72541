// The delete confirmation `delete_prompt`: caption "Delete?", no close button, two lines of text,
// the "Don't prompt me again." box and the Yes and No buttons. It places itself centred across
// the main window and 400 twips above its middle.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "archive/archive_views.h"

namespace qf {

inline constexpr const char* kDeletePromptCaption = "Delete?";
inline constexpr const char* kDeletePromptQuestion =
    "Are you sure you want to permanently delete the selected message(s)?";
inline constexpr const char* kDeletePromptHint =
    "(To delete all spam, press CTRL+A, then click 'Delete Spam')";
inline constexpr const char* kDeletePromptDontAsk = "Don't prompt me again.";

class DeletePromptDialog final : public QDialog {
    Q_OBJECT
  public:
    explicit DeletePromptDialog(QWidget* main_window = nullptr);

    // "yes" after Yes, "no" after No, "" after any other close (Esc).
    const std::string& delete_answer() const { return delete_answer_; }

    QLabel* Label1() const { return label1_; }
    QLabel* Label2() const { return label2_; }
    QCheckBox* dont_ask() const { return dont_ask_; }
    QPushButton* Yes() const { return yes_; }
    QPushButton* No() const { return no_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* main_window_;
    QLabel* label1_;
    QLabel* label2_;
    QCheckBox* dont_ask_;
    QPushButton* yes_;
    QPushButton* no_;
    std::string delete_answer_;
};

// Opens a fresh confirmation over the main window for each question.
class QtDeletePrompt final : public DeletePromptView {
  public:
    explicit QtDeletePrompt(QWidget* main_window) : main_window_(main_window) {}
    DeletePromptAnswer delete_ok() override;

  private:
    QWidget* main_window_;
};

}  // namespace qf
