/*
 * Builds the preview dialog and does in Qt what the PreviewWindow logic asks of its controls.
 * Buttons, Esc and the idle timer call into logic_ once attach() has set it; before that, Close
 * and Esc only reject. QtPreviewWindow::showpreview makes one dialog and one logic per message,
 * links them, lets prepare_ adjust the dialog, then hands control to the logic. While a box, file
 * dialog or print dialog of the window's own is open, own_boxes_open_ is above zero and in_front()
 * reports true. print_plain_text prints the text page by page.
 */
#include "archive/gui/preview_dialog.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "platform/gui/message_boxes.h"
#include "platform/gui/screen_fit.h"

namespace qf {

namespace {

QLineEdit* field(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setReadOnly(true);
    edit->setFrame(false);
    // In the colour of the window face, as a caption rather than an input box.
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    edit->setPalette(p);
    return edit;
}

QLabel* caption(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* button(const char* name, const char* text, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromUtf8(name));
    b->setAutoDefault(false);
    return b;
}

// Counts a box or dialog of the window's own as open for as long as it lives.
class OwnBoxOpen {
  public:
    // The counter is held by reference. The destructor undoes the increment on every exit, a throw
    // included. Copying is deleted so one increment is never undone twice.
    explicit OwnBoxOpen(int& count) : count_(count) { ++count_; }
    ~OwnBoxOpen() { --count_; }
    OwnBoxOpen(const OwnBoxOpen&) = delete;
    OwnBoxOpen& operator=(const OwnBoxOpen&) = delete;

  private:
    int& count_;
};

}  // namespace

bool print_plain_text(QPrinter& printer, const QString& text) {
    QString plain = text;
    // CRLF is replaced before lone CR; the other order would turn each CRLF into two line breaks
    // and so leave an empty line.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The painter is begun here rather than inside QTextDocument::print, which passes over a
    // printer (or output file) that cannot be opened without a word.
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    QTextDocument document;
    document.documentLayout()->setPaintDevice(&printer);
    document.setPlainText(plain);
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    document.setPageSize(page.size());
    bool ok = true;
    // For page i the painter is shifted up by i page heights and clipped to that band, so the band
    // lands at the top of the sheet: at a page height of 1000 the bands start at 0, 1000 and 2000.
    // A failed newPage stops the loop.
    for (int i = 0; i < document.pageCount() && ok; ++i) {
        if (i > 0) ok = printer.newPage();
        painter.save();
        painter.translate(0, -i * page.height());
        document.drawContents(&painter, QRectF(0, i * page.height(), page.width(), page.height()));
        painter.restore();
    }
    // end() runs even after a failed page, and a failure from either makes the result false.
    ok = painter.end() && ok;
    // A printer left in the Error or Aborted state also counts as a failure.
    return ok && printer.printerState() != QPrinter::Error && printer.printerState() != QPrinter::Aborted;
}

PreviewDialog::PreviewDialog(QWidget* main_window)
    : QDialog(main_window, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      main_window_(main_window) {
    setObjectName(QStringLiteral("preview"));
    setWindowTitle(QString::fromUtf8(kPreviewCaption));
    setModal(true);
    default_min_ = minimumSize();
    default_max_ = maximumSize();

    from_label_ = caption("From:", this);
    to_label_ = caption("To:", this);
    subject_label_ = caption("Subject:", this);
    from_ = field("From", this);
    to_ = field("To", this);
    subject_ = field("Subject", this);
    body_ = new QPlainTextEdit(this);
    body_->setObjectName(QStringLiteral("body"));
    body_->setReadOnly(true);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    spambin_ = new QLabel(this);
    spambin_->setObjectName(QStringLiteral("spambin"));
    spambin_->setTextFormat(Qt::PlainText);
    spambin_->hide();
    save_ = button("Save", "Save", this);
    printout_ = button("Printout", "Print", this);
    view_source_ = button("Command1", "View Source", this);
    restore_ = button("Restore", "Recover Message", this);
    delete_ = button("Delete", "Delete Message", this);
    good_ = button("knowngoodsender", "Known Good Sender", this);
    bad_ = button("knownbadsender", "Known Bad Sender", this);
    close_ = button("Close", "Close", this);

    // Connects a button to one member of PreviewWindow. logic_ is read at click time, so a click
    // before attach() calls nothing.
    const auto to_logic = [this](QPushButton* b, void (PreviewWindow::*action)()) {
        connect(b, &QPushButton::clicked, this, [this, action] {
            if (logic_ != nullptr) (logic_->*action)();
        });
    };
    to_logic(save_, &PreviewWindow::save);
    to_logic(printout_, &PreviewWindow::printout);
    to_logic(view_source_, &PreviewWindow::view_source);
    to_logic(restore_, &PreviewWindow::restore);
    to_logic(delete_, &PreviewWindow::delete_message);
    to_logic(good_, &PreviewWindow::known_good_sender);
    to_logic(bad_, &PreviewWindow::known_bad_sender);
    connect(close_, &QPushButton::clicked, this, [this] {
        if (logic_ != nullptr) {
            logic_->close();
        } else {
            reject();
        }
    });

    // The idle timer runs from the moment the window exists.
    timer_.setObjectName(QStringLiteral("Timer1"));
    timer_.setInterval(kPreviewIdleMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (logic_ != nullptr) logic_->idle_timer(in_front());
    });
    timer_.start();

    // Laid out from the font's measures: every caption fits its button and every field is as tall
    // as its letters (descenders and underscores included), at any font size. The fields and the
    // body take what the window has to spare, the buttons keep to the right and bottom edges.
    auto* grid = new QGridLayout(this);
    // Save, Print and View Source share rows 0 to 2 with the captions and fields, and the body
    // spans row 3. Only column 1 and row 3 stretch, so spare width goes to the fields and spare
    // height to the body.
    grid->addWidget(from_label_, 0, 0);
    grid->addWidget(from_, 0, 1);
    grid->addWidget(to_label_, 1, 0);
    grid->addWidget(to_, 1, 1);
    grid->addWidget(subject_label_, 2, 0);
    grid->addWidget(subject_, 2, 1);
    grid->addWidget(save_, 0, 2);
    grid->addWidget(printout_, 1, 2);
    grid->addWidget(view_source_, 2, 2);
    grid->addWidget(body_, 3, 0, 1, 3);
    auto* bottom = new QHBoxLayout;
    for (QPushButton* b : {restore_, delete_, good_, bad_}) bottom->addWidget(b);
    bottom->addStretch(1);
    bottom->addWidget(close_);
    grid->addLayout(bottom, 4, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);

    // The window sees every key before its controls do.
    installEventFilter(this);
    // Only children that exist now get the filter. A press that a control ignores goes on to its
    // parents as the same event, and eventFilter handles it once.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

    // Only the width and height of this placement are used here; showEvent works out the position
    // from the real main window.
    const TwipsRect design = preview_window_place({0, 0, 0, 0});
    resize(px_x(design.width), px_y(design.height));
}

// 1440 twips to the inch over the logical DPI, so 96 DPI gives 15 twips per pixel; max(1, …) keeps
// a zero DPI from dividing by zero.
double PreviewDialog::twips_per_pixel_x() const { return 1440.0 / std::max(1, logicalDpiX()); }
double PreviewDialog::twips_per_pixel_y() const { return 1440.0 / std::max(1, logicalDpiY()); }
int PreviewDialog::px_x(int32_t twips) const { return twips_to_pixels(twips, twips_per_pixel_x()); }
int PreviewDialog::px_y(int32_t twips) const { return twips_to_pixels(twips, twips_per_pixel_y()); }

void PreviewDialog::apply_size_limits(int min_width, int min_height, int max_width, int max_height) {
    // Never smaller than the controls need in the font in use, never larger than the screen.
    layout()->activate();
    const QSize needed = layout()->minimumSize();
    const QSize room = screen_room(this);
    // The least size is the larger of what the logic asks and what the layout needs. A known room
    // caps both least and most, but least never drops below the need: asked 300, need 400 and room
    // 1200 give a least of 400 and a most of at most 1200.
    QSize least(std::max(min_width, needed.width()), std::max(min_height, needed.height()));
    QSize most(max_width, max_height);
    if (!room.isEmpty()) {
        least = least.boundedTo(room).expandedTo(needed);
        most = most.boundedTo(room);
    }
    setMinimumSize(least);
    // expandedTo keeps the maximum from falling below the minimum, which the layout's need can
    // push past the screen.
    setMaximumSize(most.expandedTo(least));
}

void PreviewDialog::clear_size_limits() {
    setMinimumSize(default_min_);
    setMaximumSize(default_max_);
}

void PreviewDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // placed_ is set before the visibility check, so a dialog first shown without a visible main
    // window is not placed on a later show.
    if (placed_) return;
    placed_ = true;
    if (main_window_ == nullptr || !main_window_->isVisible()) return;
    const QRect main = main_window_->frameGeometry();
    const double tx = twips_per_pixel_x();
    const double ty = twips_per_pixel_y();
    // Converts pixels to twips, rounded half up: 100 px at 15 twips per pixel gives 1500.
    const auto tw = [](int px, double per) { return static_cast<int32_t>(px * per + 0.5); };
    const TwipsRect r = preview_window_place(
        {tw(main.left(), tx), tw(main.top(), ty), tw(main.width(), tx), tw(main.height(), ty)});
    resize(std::clamp(px_x(r.width), minimumWidth(), maximumWidth()),
           std::clamp(px_y(r.height), minimumHeight(), maximumHeight()));
    // A main window near the screen's edge, or a large font, must not put the buttons off screen.
    QPoint at(px_x(r.left), px_y(r.top));
    if (const QScreen* s = main_window_->screen()) {
        const QRect free = s->availableGeometry();
        const QSize outer = frameGeometry().size().expandedTo(size());
        // Each axis is moved back so the whole frame fits the free area, then held at its left or
        // top edge, so a window larger than the area is pinned there: with free 0 to 1919 and an
        // outer width of 800, x 1500 becomes 1120.
        at.setX(std::max(free.left(), std::min(at.x(), free.right() + 1 - outer.width())));
        at.setY(std::max(free.top(), std::min(at.y(), free.bottom() + 1 - outer.height())));
    }
    move(at);
}

bool PreviewDialog::window_key(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers mods =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (key == Qt::Key_Escape) {
        if (logic_ != nullptr) {
            logic_->close();
        } else {
            reject();
        }
        return true;
    }
    if (mods != Qt::ControlModifier) return false;
    if (key == Qt::Key_A) {
        body_->selectAll();
    } else if (key == Qt::Key_C || key == Qt::Key_X) {
        // The body is read-only: Ctrl+X copies as Ctrl+C does and removes nothing.
        QString selected = body_->textCursor().selectedText();
        // selectedText marks line breaks with the Unicode paragraph separator; they become
        // newlines for the clipboard.
        selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        QGuiApplication::clipboard()->setText(selected);
    }
    // Ctrl+A, C and X return false as well, so the control with the focus also receives them.
    return false;
}

bool PreviewDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyRelease) last_key_event_ = nullptr;
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        // Once per key: at the first control it reaches, not again on its way up to the window.
        bool again = false;
        // A press counts as already handled when it is the same event with the same key and
        // modifiers, and it is now watched by its first receiver or an ancestor of it, the path a
        // propagating press takes: a press filtered at body_ and then at the dialog is handled at
        // body_ only.
        if (event == last_key_event_ && key->key() == last_key_ && key->modifiers() == last_modifiers_) {
            for (const QWidget* p = last_key_receiver_; p != nullptr && !again; p = p->parentWidget())
                again = p == w;
        }
        if (!again) {
            last_key_event_ = event;
            last_key_ = key->key();
            last_modifiers_ = key->modifiers();
            last_key_receiver_ = w;
            if (window_key(key->key(), key->modifiers())) return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool PreviewDialog::in_front() const {
    // An open box of the window's own counts as in front, whatever window the system calls active.
    if (own_boxes_open_ > 0) return true;
    const auto inside = [this](QWidget* w) {
        for (; w != nullptr; w = w->parentWidget()) {
            if (w == this) return true;
        }
        return false;
    };
    // A modal widget inside this dialog also counts; the dialog itself is left to the last check,
    // and no active window gives false.
    if (QWidget* modal = QApplication::activeModalWidget();
        modal != nullptr && modal != this && inside(modal))
        return true;
    return inside(QApplication::activeWindow());
}

void PreviewDialog::show_message(const std::string& text) {
    // The guard lives until the box returns, so the count covers the whole time it is open.
    const OwnBoxOpen open(own_boxes_open_);
    show_message_box(this, text);
}

void PreviewDialog::show_failure(const std::string& text) {
    const OwnBoxOpen open(own_boxes_open_);
    show_failure_box(this, text);
}

bool PreviewDialog::ask_yes_no(const std::string& text) {
    const OwnBoxOpen open(own_boxes_open_);
    return ask_yes_no_box(this, text);
}

void PreviewDialog::show_fields(const PreviewFields& f) {
    from_->setText(QString::fromStdString(f.from));
    to_->setText(QString::fromStdString(f.to));
    subject_->setText(QString::fromStdString(f.subject));
    body_->setPlainText(QString::fromStdString(f.body));
    spambin_->setText(QString::fromStdString(f.spambin));
    for (QLineEdit* e : {from_, to_, subject_}) e->setCursorPosition(0);
}

void PreviewDialog::run_modal() { exec(); }

void PreviewDialog::close_window() { reject(); }

std::string PreviewDialog::ask_save_path(const std::string& default_name) {
    // The count is raised before either path, so a test's asker also runs with the window counted
    // in front. An empty result means the file dialog was cancelled.
    const OwnBoxOpen open(own_boxes_open_);
    if (ask_save_) return ask_save_(default_name);
    // The logic asks before it replaces a file, and refuses the archive itself.
    const QString chosen = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save"), QDir::home().filePath(QString::fromStdString(default_name)),
        QStringLiteral("Email (*.eml)"), nullptr, QFileDialog::DontConfirmOverwrite);
    return chosen.toStdString();
}

PrintOutcome PreviewDialog::print_document(const std::string& text, std::string& error) {
    std::unique_ptr<QPrinter> printer =
        make_printer_ ? make_printer_() : std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (printer == nullptr) {
        error = "no printer is set up";
        return PrintOutcome::failed;
    }
    {
        const OwnBoxOpen open(own_boxes_open_);
        bool go = false;
        if (ask_print_) {
            go = ask_print_(*printer);
        } else {
            // Where no printer is set up the dialog still offers printing to a PDF file.
            QPrintDialog dialog(printer.get(), this);
            dialog.setWindowTitle(QStringLiteral("Print"));
            go = dialog.exec() == QDialog::Accepted;
        }
        // A cancel returns before any check, so cancelling with no printer set up is not reported
        // as a failure.
        if (!go) return PrintOutcome::cancelled;
    }
    // Without a printer of the system's the printer prints to a file, which then must be named.
    const bool to_file = printer->outputFormat() == QPrinter::PdfFormat;
    if (to_file ? printer->outputFileName().isEmpty() : !printer->isValid()) {
        error = "no printer is set up on this computer";
        return PrintOutcome::failed;
    }
    if (!print_plain_text(*printer, QString::fromStdString(text))) {
        error = to_file
                    ? "the file " + printer->outputFileName().toStdString() + " could not be written"
                    : "the printer " + printer->printerName().toStdString() + " did not take the document";
        return PrintOutcome::failed;
    }
    return PrintOutcome::printed;
}

std::string QtPreviewWindow::showpreview(const PreviewFields& fields) {
    PreviewDialog dialog(main_window_ != nullptr && main_window_->isVisible() ? main_window_.data()
                                                                              : nullptr);
    // The dialog and the logic live on this frame for one message. The dialog is attached before
    // prepare_ and before the logic runs, so buttons, keys and the timer reach the logic
    // throughout.
    PreviewWindow logic(m_, dialog, viewer_);
    dialog.attach(&logic);
    if (prepare_) prepare_(dialog);
    return logic.showpreview(fields);
}

}  // namespace qf
