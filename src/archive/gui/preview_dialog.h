// The message preview window as a Qt dialog: caption "Quillfen Message Preview", sizable, with a
// close box and no minimise or maximise button. Its controls are laid out from the font's
// measures, the buttons on the right and bottom edges; every outside text is shown as plain text.
// The logic behind the buttons is archive/preview_window.h.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "archive/preview_window.h"

namespace qf {

// Prints plain text on `printer` as one document; false when the printer could not be used.
bool print_plain_text(QPrinter& printer, const QString& text);

class PreviewDialog final : public QDialog, public PreviewWindowControls {
    Q_OBJECT
  public:
    explicit PreviewDialog(QWidget* main_window = nullptr);

    // The logic the buttons, keys and the idle timer go to.
    void attach(PreviewWindow* logic) { logic_ = logic; }
    // Where Print starts from: the default printer unless a test gives its own.
    void set_printer_factory(std::function<std::unique_ptr<QPrinter>()> make) {
        make_printer_ = std::move(make);
    }
    // Where Print asks the user where and how to print: the print dialog unless a test answers
    // itself (false: given up).
    void set_print_asker(std::function<bool(QPrinter&)> ask) { ask_print_ = std::move(ask); }
    // Where Save asks for a name: the save-file dialog unless a test answers itself.
    void set_save_path_asker(std::function<std::string(const std::string&)> ask) {
        ask_save_ = std::move(ask);
    }
    // True when the window, or a box or dialog of its own, is the active window.
    bool in_front() const;

    // PreviewWindowControls
    double twips_per_pixel_x() const override;
    double twips_per_pixel_y() const override;
    void apply_size_limits(int min_width, int min_height, int max_width, int max_height) override;
    void clear_size_limits() override;
    void show_message(const std::string& text) override;
    void show_failure(const std::string& text) override;
    bool ask_yes_no(const std::string& text) override;
    void show_fields(const PreviewFields& fields) override;
    void run_modal() override;
    void close_window() override;
    std::string ask_save_path(const std::string& default_name) override;
    PrintOutcome print_document(const std::string& text, std::string& error) override;

    // The controls, by their names.
    QPushButton* Save() const { return save_; }
    QPushButton* Printout() const { return printout_; }
    QPushButton* Command1() const { return view_source_; }
    QLineEdit* From() const { return from_; }
    QLineEdit* To() const { return to_; }
    QLineEdit* Subject() const { return subject_; }
    QPlainTextEdit* body() const { return body_; }
    QLabel* spambin() const { return spambin_; }
    QPushButton* Restore() const { return restore_; }
    QPushButton* Delete() const { return delete_; }
    QPushButton* knowngoodsender() const { return good_; }
    QPushButton* knownbadsender() const { return bad_; }
    QPushButton* Close() const { return close_; }
    QTimer* Timer1() { return &timer_; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int px_x(int32_t twips) const;
    int px_y(int32_t twips) const;
    // The window's own keys, seen before the control that has the focus; true when the key closed
    // the window.
    bool window_key(int key, Qt::KeyboardModifiers modifiers);

    QPointer<QWidget> main_window_;
    PreviewWindow* logic_ = nullptr;
    std::function<std::unique_ptr<QPrinter>()> make_printer_;
    std::function<bool(QPrinter&)> ask_print_;
    std::function<std::string(const std::string&)> ask_save_;
    bool placed_ = false;
    int own_boxes_open_ = 0;
    // The key press handled last, while it goes on from its first control to the window.
    const QEvent* last_key_event_ = nullptr;
    int last_key_ = 0;
    Qt::KeyboardModifiers last_modifiers_;
    QPointer<QWidget> last_key_receiver_;  // boxes and dialogs of the window's own open now
    QSize default_min_;
    QSize default_max_;
    QLabel* from_label_;
    QLabel* to_label_;
    QLabel* subject_label_;
    QLineEdit* from_;
    QLineEdit* to_;
    QLineEdit* subject_;
    QPlainTextEdit* body_;
    QLabel* spambin_;
    QPushButton* save_;
    QPushButton* printout_;
    QPushButton* view_source_;
    QPushButton* restore_;
    QPushButton* delete_;
    QPushButton* good_;
    QPushButton* bad_;
    QPushButton* close_;
    QTimer timer_;
};

// The preview window of the running program: a fresh dialog over the main window for every
// message, with the window's logic behind it.
class QtPreviewWindow final : public PreviewWindowView {
  public:
    QtPreviewWindow(Main& m, QWidget* main_window, TextCopyViewer* viewer)
        : m_(m), main_window_(main_window), viewer_(viewer) {}
    std::string showpreview(const PreviewFields& fields) override;

    // Runs on every new dialog before it is shown (tests give it a printer or a shorter timer).
    void set_prepare(std::function<void(PreviewDialog&)> prepare) { prepare_ = std::move(prepare); }

  private:
    Main& m_;
    QPointer<QWidget> main_window_;
    TextCopyViewer* viewer_;
    std::function<void(PreviewDialog&)> prepare_;
};

}  // namespace qf
