#include "app/gui/main_window_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTextLayout>
#include <algorithm>

#include "platform/gui/message_boxes.h"
#include "platform/gui/tray.h"

namespace qf {

namespace {

// The window as created, in twips (outer size).
constexpr int32_t kCreatedWidth = 8310;
constexpr int32_t kCreatedHeight = 6630;
constexpr int32_t kStatusBarHeight = 390;

}  // namespace

MainWindowFrame::MainWindowFrame(QWidget* parent) : QMainWindow(parent) {
    default_min_ = minimumSize();
    default_max_ = maximumSize();
    setWindowIcon(tray_picture_icon(TrayPicture::idle));
    central_ = new QWidget(this);
    setCentralWidget(central_);

    // The form's picture: the program's mark and name above the frames.
    auto* banner = new QLabel(central_);
    banner->setPixmap(tray_picture_icon(TrayPicture::idle).pixmap(32, 32));
    banner->setGeometry(px_x(60), px_y(120), 36, 36);
    auto* title = new QLabel(QStringLiteral("<b>Quillfen</b> &mdash; spam caught before it reaches your inbox"), central_);
    title->setTextFormat(Qt::RichText);
    title->move(px_x(60) + 44, px_y(120) + 9);
    title->adjustSize();

    frame2_ = new QGroupBox(central_);
    const auto make_button = [&](const QString& text, QStyle::StandardPixmap pixmap, const QString& tip, int top) {
        auto* b = new QToolButton(central_);
        b->setText(text);
        b->setIcon(style()->standardIcon(pixmap));
        b->setIconSize(QSize(20, 20));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setToolTip(tip);
        place(b, {100, top, 1005, 645});
        return b;
    };
    check_now_ = make_button(QStringLiteral("Check"), QStyle::SP_BrowserReload, QStringLiteral("Check for New Spam"), 945);
    view_ = make_button(QStringLiteral("View"), QStyle::SP_FileDialogContentsView,
                        QStringLiteral("View the Selected Message"), 1665);
    recover_ = make_button(QStringLiteral("Recover"), QStyle::SP_ArrowBack, QStringLiteral("Recover the Selected Message"),
                           2385);
    purge_ = make_button(QStringLiteral("Delete"), QStyle::SP_TrashIcon, QStringLiteral("Delete the Selected Message(s)"),
                         3105);
    options_ = make_button(QStringLiteral("Options"), QStyle::SP_FileDialogDetailedView,
                           QStringLiteral("Configure Quillfen"), 3825);
    check_now_->setObjectName(QStringLiteral("CheckNow"));
    view_->setObjectName(QStringLiteral("View"));
    recover_->setObjectName(QStringLiteral("Recover"));
    purge_->setObjectName(QStringLiteral("Purge"));
    options_->setObjectName(QStringLiteral("Options"));
    // The frame goes behind the buttons it holds.
    frame2_->lower();

    frame1_ = new QGroupBox(QStringLiteral("Intercepted Spam"), central_);
    spamlist_ = new SpamListWidget(central_);
    preview_pane_ = new QPlainTextEdit(central_);
    preview_pane_->setReadOnly(true);
    preview_pane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    search_ = new QPushButton(QStringLiteral("Search"), this);
    search_->setToolTip(QStringLiteral("Search Messages for Text"));
    help_ = new QPushButton(QStringLiteral("Help"), this);
    help_->setToolTip(QStringLiteral("Help with Quillfen"));

    state_panel_ = new PlainLabel(QStringLiteral("Next Check:"));
    held_panel_ = new PlainLabel(QStringLiteral("Items Held:"));
    state_panel_->setMinimumWidth(px_x(2700));
    held_panel_->setMinimumWidth(px_x(1800));
    statusBar()->addWidget(state_panel_);
    statusBar()->addWidget(held_panel_);
    statusBar()->setSizeGripEnabled(false);
    fit_status_bar();
    // The accounts whose last check failed get a line of their own above the status bar, where the
    // window's whole width is theirs: the bar's free room, up to the Search and Help buttons over its
    // right end, is too small to read them in.
    failed_line_ = new FailedChecksLine(this);
    failed_line_->setObjectName(QStringLiteral("failed_checks"));
    failed_line_->set_padding(px_x(90), px_y(30));
    failed_line_->hide();

    frame1_->setObjectName(QStringLiteral("Frame1"));
    frame2_->setObjectName(QStringLiteral("Frame2"));
    spamlist_->setObjectName(QStringLiteral("spamlist"));
    preview_pane_->setObjectName(QStringLiteral("preview_pane"));
    search_->setObjectName(QStringLiteral("Search"));
    help_->setObjectName(QStringLiteral("Help"));
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));

    // The tray menu's commands, for desktops without a tray. Ctrl+Q closes from anywhere in the
    // window, also while the menu bar is hidden.
    file_menu_ = menuBar()->addMenu(QStringLiteral("&File"));
    file_menu_->setObjectName(QStringLiteral("mFile"));
    check_now_action_ = file_menu_->addAction(QStringLiteral("&Check Now"));
    file_menu_->addSeparator();
    close_action_ = file_menu_->addAction(QStringLiteral("&Close"));
    close_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    close_action_->setShortcutContext(Qt::WindowShortcut);
    addAction(close_action_);
    menuBar()->setVisible(false);

    resize(px_x(kCreatedWidth), px_y(kCreatedHeight));
    // The created places; the first layout moves what depends on the size.
    apply_layout(FormLayout{{1260, 720, 6225, 4605}, {15, 720, 1185, 4605}, {1350, 990, 6045, 4260},
                            {1358, 3780, 5295, 1635}, true, 0, 0, 0, 0, {5640, 5340, 855, 315}, {7420, 5340, 855, 315}});
}

double MainWindowFrame::twips_per_pixel_x() const { return 1440.0 / std::max(1, logicalDpiX()); }
double MainWindowFrame::twips_per_pixel_y() const { return 1440.0 / std::max(1, logicalDpiY()); }

int MainWindowFrame::px_x(int32_t twips) const { return twips_to_pixels(twips, twips_per_pixel_x()); }
int MainWindowFrame::px_y(int32_t twips) const { return twips_to_pixels(twips, twips_per_pixel_y()); }

void MainWindowFrame::place(QWidget* w, const TwipsRect& r) const {
    w->setGeometry(px_x(r.left), px_y(r.top), std::max(0, px_x(r.width)), std::max(0, px_y(r.height)));
}

void MainWindowFrame::apply_size_limits(int min_width, int min_height, int max_width, int max_height) {
    setMinimumSize(min_width, min_height);
    setMaximumSize(max_width, max_height);
}

void MainWindowFrame::clear_size_limits() {
    setMinimumSize(default_min_);
    setMaximumSize(default_max_);
}

void MainWindowFrame::set_caption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void MainWindowFrame::set_list_frame_caption(const std::string& caption) {
    frame1_->setTitle(QString::fromStdString(caption));
}

std::string MainWindowFrame::list_frame_caption() const { return frame1_->title().toStdString(); }

void MainWindowFrame::set_status_text(int panel, const std::string& text) {
    if (panel == kStatusFailedChecks) {
        const int before = failed_line_height();
        failed_line_->set_full_text(QString::fromStdString(text));
        place_failed_line();
        // The controls share out a different height now.
        if (failed_line_height() != before) emit resized();
        return;
    }
    status_panel(panel)->setText(QString::fromStdString(text));
}

std::string MainWindowFrame::status_text(int panel) const {
    if (panel == kStatusFailedChecks) return failed_line_->full_text().toStdString();
    return status_panel(panel)->text().toStdString();
}

FailedChecksLine::FailedChecksLine(QWidget* parent) : PlainLabel(parent) {
    // Centred down (the indent, which makes the room on the left, would be added above the text
    // too when it is aligned to the top).
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWordWrap(false);  // the rows are made here
    set_padding(0, 0);
}

void FailedChecksLine::set_padding(int across, int down) {
    // The label's own margin (all round) and indent (on the left): the style sets the contents
    // margins of a label as it likes when it polishes it.
    across_ = std::max(across, down);
    setMargin(down);
    setIndent(across_ - down);
}

void FailedChecksLine::set_full_text(const QString& text) {
    full_ = text;
    // One run of words, made into rows at the room the line has.
    flat_ = text;
    flat_.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    flat_.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat_.replace(QLatin1Char('\n'), QLatin1Char(' '));
    fit();
}

int FailedChecksLine::room_for(int width) const {
    const QMargins m = contentsMargins();
    return width - m.left() - m.right() - 2 * frameWidth() - 2 * across_;
}

QStringList FailedChecksLine::rows_for(int room, bool* cut) const {
    *cut = false;
    QStringList rows;
    if (flat_.isEmpty() || room <= 0) return rows;
    QTextLayout layout(flat_, font());
    QTextOption option;
    // A word longer than the line (a token, a path in a server's reply) breaks where the line ends.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        if (rows.size() == kMaxRows - 1) {
            const QString rest = flat_.mid(line.textStart()).trimmed();
            const QString shown = fontMetrics().elidedText(rest, Qt::ElideRight, room);
            *cut = shown != rest;
            rows << shown;
            break;
        }
        rows << flat_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return rows;
}

int FailedChecksLine::height_for(int width) const {
    bool cut = false;
    const int room = room_for(width);
    const QStringList rows = rows_for(room, &cut);
    if (rows.isEmpty()) return 0;
    const QMargins m = contentsMargins();
    const QRect text = fontMetrics().boundingRect(QRect(0, 0, room, 1 << 20), Qt::AlignLeft | Qt::AlignTop,
                                                  rows.join(QLatin1Char('\n')));
    return text.height() + m.top() + m.bottom() + 2 * frameWidth() + 2 * margin();
}

void FailedChecksLine::place(int width, int bottom) {
    const int h = height_for(width);
    setGeometry(0, bottom - h, width, h);
    // Made into rows now: a window that is not shown yet tells its lines no new size.
    fit();
    setVisible(h > 0);
}

void FailedChecksLine::resizeEvent(QResizeEvent* event) {
    PlainLabel::resizeEvent(event);
    fit();
}

void FailedChecksLine::fit() {
    bool cut = false;
    setText(rows_for(room_for(width()), &cut).join(QLatin1Char('\n')));
    setToolTip(cut ? full_ : QString());
}

void MainWindowFrame::set_preview_text(const std::string& text) {
    preview_pane_->setPlainText(QString::fromStdString(text));
}

bool MainWindowFrame::is_minimized() const { return isMinimized(); }
bool MainWindowFrame::is_maximized() const { return isMaximized(); }
bool MainWindowFrame::is_visible() const { return isVisible(); }
void MainWindowFrame::show_normal() { showNormal(); }
void MainWindowFrame::show_maximized() { showMaximized(); }
void MainWindowFrame::show_minimized() { showMinimized(); }
void MainWindowFrame::hide_window() { hide(); }

void MainWindowFrame::bring_to_front() {
    if (!isVisible()) return;
    raise();
    activateWindow();
}

void MainWindowFrame::center_on_screen() {
    const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (s == nullptr) return;
    const QRect area = s->availableGeometry();
    const QSize outer = frameGeometry().size();
    move(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2);
}

void MainWindowFrame::set_width_twips(int32_t width) { resize(std::max(1, px_x(width)), height()); }

void MainWindowFrame::set_height_twips(int32_t height) { resize(width(), std::max(1, px_y(height))); }

int32_t MainWindowFrame::width_twips() const {
    return static_cast<int32_t>(width() * twips_per_pixel_x() + 0.5);
}

int32_t MainWindowFrame::height_twips() const {
    return static_cast<int32_t>(height() * twips_per_pixel_y() + 0.5);
}

int32_t MainWindowFrame::scale_height_twips() const {
    // Neither the menu bar nor the failed checks' line is part of the area the controls share out.
    return static_cast<int32_t>((height() - menu_height() - failed_line_height()) * twips_per_pixel_y() +
                                0.5);
}

int MainWindowFrame::failed_line_height() const { return failed_line_->height_for(width()); }

void MainWindowFrame::place_failed_line() {
    // Between the controls and the status bar, across the whole window.
    failed_line_->place(width(), height() - statusBar()->minimumHeight());
    failed_line_->raise();
}

int MainWindowFrame::menu_height() const {
    if (!commands_shown_) return 0;
    const QMenuBar* bar = menuBar();
    return bar->hasHeightForWidth() ? bar->heightForWidth(width()) : bar->sizeHint().height();
}

void MainWindowFrame::apply_layout(const FormLayout& l) {
    place(frame1_, l.frame1);
    place(frame2_, l.frame2);
    place(spamlist_, l.spamlist);
    place(preview_pane_, l.preview_pane);
    preview_pane_->setVisible(l.preview_visible);
    spamlist_->set_column_widths(px_x(l.column_from), px_x(l.column_subject), px_x(l.column_received),
                                 l.column_account > 0 ? px_x(l.column_account) : 0);
    // Search and Help sit on the status bar's right end, above it; they belong to the window
    // itself, so they go below the menu bar as the other controls do, and below the failed
    // checks' line, whose height is not the controls'.
    place(search_, l.search);
    place(help_, l.help);
    const int below = menu_height() + failed_line_height();
    search_->move(search_->x(), search_->y() + below);
    help_->move(help_->x(), help_->y() + below);
    search_->raise();
    help_->raise();
    place_failed_line();
}

void MainWindowFrame::hide_search_window() {
    if (search_window_ != nullptr && search_window_->isVisible()) search_window_->hide();
}

void MainWindowFrame::hide_progress_window() {
    if (progress_window_ != nullptr) progress_window_->hide();
}

void MainWindowFrame::show_progress_window() {
    if (progress_window_ == nullptr) return;
    progress_window_->show();
    progress_window_->raise();
}

void MainWindowFrame::show_window_commands(bool shown) {
    if (shown == commands_shown_) return;
    commands_shown_ = shown;
    menuBar()->setVisible(shown);
    // The controls share out a different height now.
    emit resized();
}

void MainWindowFrame::ask_attention() { QApplication::alert(this); }

void MainWindowFrame::show_message(const std::string& text) { show_message_box(this, text); }

void MainWindowFrame::show_failure(const std::string& text) { show_failure_box(this, text); }

void MainWindowFrame::show_notice(const std::string& text) {
    notices_.show(this, text);
    // The notice stands in front with the focus, also while a check runs and the window is
    // minimised or hidden: the close key works there as in the program's other windows.
    if (QMessageBox* box = notices_.box()) box->addAction(close_action_);
}

void MainWindowFrame::closeEvent(QCloseEvent* event) {
    // The program ends only through its own exits; the frame logic hides the window instead.
    event->ignore();
    emit close_requested();
}

void MainWindowFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    place_failed_line();
    emit resized();
}

void MainWindowFrame::fit_status_bar() {
    // The design's height, or what the panels' font needs where that is more: a fixed height
    // below the font's would cut the panels' text off at the window's lower edge.
    const int needed = std::max(state_panel_->sizeHint().height(), held_panel_->sizeHint().height()) + 4;
    statusBar()->setFixedHeight(std::max(px_y(kStatusBarHeight), needed));
}

void MainWindowFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fit_status_bar();
        // The failed checks' words take more or fewer rows in the new font.
        if (failed_line_ != nullptr && !failed_line_->full_text().isEmpty()) {
            place_failed_line();
            emit resized();
        }
    }
    if (event->type() == QEvent::WindowStateChange) emit resized();
}

}  // namespace qf
