/*
 * Builds the modal configuration dialog as four tabs of ticks, buttons, lists, drop-downs, sliders
 * and filter radio buttons, and files each widget in a map keyed by its enum. That lets the
 * attached OptionsDialog logic read and set any control by key. Every user action, whether a
 * click, a selection, a slider move or a tab change, passes through run() to logic_ and is dropped
 * while no logic is attached. Setters called by the logic block the widget's signals, so the logic
 * is not called back for changes it made itself. Escape, the close box and reject() are all routed
 * to the logic's cancel.
 */
#include "setup/gui/options_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>
#include <array>
#include <functional>
#include <tuple>

#include "platform/gui/fitting_tab_widget.h"
#include "platform/gui/message_boxes.h"
#include "platform/gui/screen_fit.h"
#include "platform/gui/wrapping_check_box.h"

namespace qf {

namespace {

// Plain text format makes characters such as "<" or "&" show as typed rather than as markup. The
// object name lets the label be found by name. `wrap` is off unless asked for, so most labels keep
// to one line.
QLabel* label(const char* name, const char* text, QWidget* parent, bool wrap = false) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QString::fromUtf8(name));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(wrap);
    return l;
}

// A captioned group box with an object name, used as each tab's frame.
QGroupBox* frame(const char* name, const char* caption, QWidget* parent) {
    auto* g = new QGroupBox(QString::fromUtf8(caption), parent);
    g->setObjectName(QString::fromUtf8(name));
    return g;
}

// The range runs from kSliderFirst to kSliderLast, with one tick mark per position. A page step of
// 1 means a click in the groove moves the handle one notch, not a block of them.
QSlider* make_slider(const char* name, QWidget* parent) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromUtf8(name));
    s->setRange(kSliderFirst, kSliderLast);
    s->setPageStep(1);
    s->setTickPosition(QSlider::TicksBelow);
    s->setTickInterval(1);
    return s;
}

}  // namespace

// The single path from widget signals to the logic. While logic_ is null, user actions are ignored
// rather than failing.
void OptionsWindow::run(const std::function<void(OptionsDialog&)>& handler) {
    if (logic_ != nullptr) handler(*logic_);
}

// Files the tick in ticks_ under `t`; a second tick with the same key would replace the first.
// With a null `on_click`, the tick only holds a value for checked() and triggers nothing when
// clicked.
QCheckBox* OptionsWindow::add_tick(OptionsTick t, const char* name, const char* caption, QWidget* parent,
                                   void (OptionsDialog::*on_click)()) {
    // Long captions wrap, so that a large font does not widen the dialog past the screen.
    auto* c = new WrappingCheckBox(QString::fromUtf8(caption), parent);
    c->setObjectName(QString::fromUtf8(name));
    ticks_[t] = c;
    // The user's clicks only, by mouse or keyboard; the logic runs the behaviour itself for ticks
    // it sets.
    if (on_click != nullptr) {
        // QCheckBox::clicked is emitted for user clicks and key presses, not for setChecked(), so
        // set_checked() from the logic never comes back here.
        connect(c, &QCheckBox::clicked, this,
                [this, on_click] { run([on_click](OptionsDialog& d) { (d.*on_click)(); }); });
    }
    return c;
}

// The handler is copied into the connection, so a temporary lambda at the call site is enough.
QPushButton* OptionsWindow::add_button(OptionsButton b, const char* name, const char* caption,
                                       QWidget* parent, const std::function<void(OptionsDialog&)>& handler) {
    auto* p = new QPushButton(QString::fromUtf8(caption), parent);
    p->setObjectName(QString::fromUtf8(name));
    // Enter is OK's, wherever the focus is.
    p->setAutoDefault(false);
    // buttons_ serves enabled(), set_enabled() and the Escape check in keyPressEvent. Its at()
    // throws for a button never added.
    buttons_[b] = p;
    connect(p, &QPushButton::clicked, this, [this, handler] { run(handler); });
    return p;
}

// Only lists filed here are found by list_box(); set_items, selected and set_selected fall back to
// drop_downs_ for other keys. Single selection keeps selected() to at most one row.
QListWidget* OptionsWindow::add_list(OptionsList list, const char* name, QWidget* parent) {
    auto* l = new QListWidget(parent);
    l->setObjectName(QString::fromUtf8(name));
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    l->setUniformItemSizes(true);  // long lists lay out at once
    lists_[list] = l;
    return l;
}

// A grid with the caption in row 0 across both columns, the list and its Add, Change and Remove
// column in row 1, and Export and Updates in row 2. Only row 1 stretches, so extra height goes to
// the list.
QWidget* OptionsWindow::accounts_tab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("accounts_tab"));
    auto* grid = new QGridLayout(page);
    grid->addWidget(label("Label2", "These are the accounts which Quillfen will check for spam.", page), 0, 0,
                    1, 2);
    QListWidget* accounts = add_list(OptionsList::accounts_list, "accounts_list", page);
    grid->addWidget(accounts, 1, 0);
    auto* side = new QVBoxLayout;
    side->addWidget(add_button(OptionsButton::Add_account, "Add_account", "Add", page,
                               [](OptionsDialog& d) { d.add_account(); }));
    side->addWidget(add_button(OptionsButton::change_account, "change_account", "Change", page,
                               [](OptionsDialog& d) { d.change_account(); }));
    side->addWidget(add_button(OptionsButton::remove_account, "remove_account", "Remove", page,
                               [](OptionsDialog& d) { d.remove_account(); }));
    side->addStretch();
    grid->addLayout(side, 1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(add_button(OptionsButton::Export, "Export", "Export Settings", page,
                                 [](OptionsDialog& d) { d.export_settings(); }));
    bottom->addWidget(add_button(OptionsButton::Updates, "Updates", "Check for Updates", page,
                                 [](OptionsDialog& d) { d.check_for_updates(); }));
    bottom->addStretch();
    grid->addLayout(bottom, 2, 0, 1, 2);
    grid->setRowStretch(1, 1);
    // Fires for mouse and keyboard selection changes. set_items and set_selected block it, so only
    // the user's changes reach accounts_list_clicked.
    connect(accounts, &QListWidget::itemSelectionChanged, this,
            [this] { run([](OptionsDialog& d) { d.accounts_list_clicked(); }); });
    connect(accounts, &QListWidget::itemDoubleClicked, this,
            [this] { run([](OptionsDialog& d) { d.accounts_list_double_clicked(); }); });
    return page;
}

// Checking goes in the left column; Reporting above Interface goes in the right one.
QWidget* OptionsWindow::options_tab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("options_tab"));

    // Checking.
    QGroupBox* checking = frame("checking_frame", "Checking", page);
    auto* g1 = new QGridLayout(checking);
    g1->addWidget(label("Label3", "Check for new spam every:", checking), 0, 0, 1, 2);
    // Each slider has a text label beside it, label6_ and label7_ here. The logic fills them
    // through set_slider_label.
    check_slider_ = make_slider("check_slider", checking);
    label6_ = label("Label6", "", checking);
    // Room for the longest label, "Manual Checking Only", so that the slider does not jump.
    label6_->setMinimumWidth(
        label6_->fontMetrics().horizontalAdvance(QStringLiteral("Manual Checking Only")) + 4);
    // Two lines tall, so a caption that wraps to two lines does not change the row's height.
    label6_->setMinimumHeight(label6_->fontMetrics().lineSpacing() * 2);
    g1->addWidget(check_slider_, 1, 0);
    g1->addWidget(label6_, 1, 1);
    g1->addWidget(label("Label4", "Purge old spam after:", checking), 2, 0, 1, 2);
    purge_slider_ = make_slider("purge_slider", checking);
    label7_ = label("Label7", "", checking);
    g1->addWidget(purge_slider_, 3, 0);
    g1->addWidget(label7_, 3, 1);
    auto* sound = new QHBoxLayout;
    sound->addWidget(add_tick(OptionsTick::play_sound, "play_sound", "Play sound after receiving new mail",
                              checking, &OptionsDialog::play_sound_clicked));
    sound->addWidget(add_button(OptionsButton::picksound, "picksound", "Pick Sound", checking,
                                [](OptionsDialog& d) { d.pick_sound(); }));
    sound->addStretch();
    g1->addLayout(sound, 4, 0, 1, 2);
    g1->addWidget(
        add_tick(OptionsTick::auto_start_check, "auto_start_check", "Start Quillfen when I logon", checking),
        5, 0, 1, 2);
    g1->addWidget(add_tick(OptionsTick::uses_dial_up, "uses_dial_up",
                           "I use a dial-up account to connect to the internet", checking,
                           &OptionsDialog::uses_dial_up_clicked),
                  6, 0, 1, 2);
    g1->addWidget(add_tick(OptionsTick::check_when_connect, "check_when_connect",
                           "Check for new spam as soon as I connect to the internet", checking),
                  7, 0, 1, 2);
    g1->setRowStretch(8, 1);
    // valueChanged also fires on keyboard and wheel moves. set_slider blocks it, so only user
    // moves call check_slider_moved and purge_slider_moved.
    connect(check_slider_, &QSlider::valueChanged, this,
            [this] { run([](OptionsDialog& d) { d.check_slider_moved(); }); });
    connect(purge_slider_, &QSlider::valueChanged, this,
            [this] { run([](OptionsDialog& d) { d.purge_slider_moved(); }); });

    // Reporting.
    QGroupBox* reporting = frame("reporting_frame", "Reporting", page);
    auto* g2 = new QGridLayout(reporting);
    auto* when = new QHBoxLayout;
    when->addWidget(add_tick(OptionsTick::send_spam_reports, "send_spam_reports",
                             "Send me spam reports via e-mail at:", reporting,
                             &OptionsDialog::send_spam_reports_clicked));
    auto* times = new QComboBox(reporting);
    times->setObjectName(QStringLiteral("report_times"));
    // The time keeps its whole width; the caption beside it wraps instead.
    times->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Drop-downs go in their own map, keyed by the same OptionsList enum as the lists.
    drop_downs_[OptionsList::report_times] = times;
    when->addWidget(times);
    when->addStretch();
    g2->addLayout(when, 0, 0, 1, 4);
    g2->addWidget(label("Label5", "Every:", reporting), 1, 0);
    // The seven day ticks fill a three-column block beside "Every:". Row is 1 + i/3 and column is
    // 1 + i%3, so Thursday (i=3) lands in row 2, column 1, and Sunday (i=6) in row 3, column 1.
    // Rows 1 to 3 are taken, which is why the account box starts at row 4.
    const std::array<std::pair<OptionsTick, const char*>, 7> days{{{OptionsTick::Monday, "Monday"},
                                                                   {OptionsTick::Tuesday, "Tuesday"},
                                                                   {OptionsTick::Wednesday, "Wednesday"},
                                                                   {OptionsTick::Thursday, "Thursday"},
                                                                   {OptionsTick::Friday, "Friday"},
                                                                   {OptionsTick::Saturday, "Saturday"},
                                                                   {OptionsTick::Sunday, "Sunday"}}};
    // Each day's text serves as both its object name and its caption.
    for (size_t i = 0; i < days.size(); ++i) {
        g2->addWidget(add_tick(days[i].first, days[i].second, days[i].second, reporting),
                      1 + static_cast<int>(i / 3), 1 + static_cast<int>(i % 3));
    }
    // The account's name sits under its caption, with the frame's whole width: beside it, a long
    // name at a large font would make the frame wider than the screen allows, and be cut.
    auto* to = new QVBoxLayout;
    to->addWidget(label("Label8", "Send reports to the account:", reporting));
    auto* accounts = new QComboBox(reporting);
    accounts->setObjectName(QStringLiteral("account_report_list"));
    accounts->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Even when empty or showing a short name, the box keeps room for about 12 characters.
    accounts->setMinimumContentsLength(12);
    // Never narrower than the name it shows: where room is short, the tick boxes' captions wrap.
    accounts->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    drop_downs_[OptionsList::account_report_list] = accounts;
    to->addWidget(accounts);
    g2->addLayout(to, 4, 0, 1, 4);
    g2->addWidget(add_tick(OptionsTick::send_if_no_spam, "send_if_no_spam",
                           "Send reports even when there's no new spam", reporting),
                  5, 0, 1, 4);
    auto* now = new QHBoxLayout;
    now->addWidget(add_button(OptionsButton::reportnow, "reportnow", "Report Now", reporting,
                              [](OptionsDialog& d) { d.report_now(); }));
    now->addStretch();
    g2->addLayout(now, 6, 0, 1, 4);

    // Interface.
    QGroupBox* interface = frame("interface_frame", "Interface", page);
    auto* g3 = new QVBoxLayout(interface);
    g3->addWidget(add_tick(OptionsTick::show_preview, "show_preview", "Show Preview Pane", interface));
    g3->addWidget(
        add_tick(OptionsTick::delete_prompt, "delete_prompt", "Prompt Before Deleting Messages", interface));

    // The trailing stretch keeps Reporting and Interface at the top when the Checking column is
    // taller.
    auto* right = new QVBoxLayout;
    right->addWidget(reporting);
    right->addWidget(interface);
    right->addStretch();
    auto* columns = new QHBoxLayout(page);
    columns->addWidget(checking);
    columns->addLayout(right);
    return page;
}

// Two frames built by one routine sit side by side, good senders first. They differ only in keys,
// names and texts, and in the Import button that only the good frame gets.
QWidget* OptionsWindow::senders_tab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("senders_tab"));
    auto* columns = new QHBoxLayout(page);

    // Captures page, columns and this by reference; it runs only inside this function, so the
    // references stay valid.
    const auto sender_frame = [&](ListKind kind) {
        const bool good = kind == ListKind::good;
        QGroupBox* box = frame(good ? "good_senders_frame" : "bad_senders_frame",
                               good ? "Known Good Senders and Recipients" : "Known Bad Senders", page);
        auto* grid = new QGridLayout(box);
        grid->addWidget(label(good ? "Label1" : "Label12",
                              good ? "Quillfen will not filter mail sent to or from these addresses."
                                   : "Quillfen will attempt to intercept messages from these addresses.",
                              box, true),
                        0, 0, 1, 2);
        // The key under which the logic reaches this frame's list; it is passed to the logic as
        // `kind` on every action.
        const OptionsList which = good ? OptionsList::known_senders_list : OptionsList::knownbad_senders_list;
        QListWidget* list = add_list(which, good ? "known_senders_list" : "knownbad_senders_list", box);
        grid->addWidget(list, 1, 0);
        auto* side = new QVBoxLayout;
        side->addWidget(add_button(good ? OptionsButton::Add_Sender : OptionsButton::addbad_sender,
                                   good ? "Add_Sender" : "addbad_sender", "Add", box,
                                   [kind](OptionsDialog& d) { d.add_sender(kind); }));
        side->addWidget(add_button(good ? OptionsButton::Remove_Sender : OptionsButton::removebad_sender,
                                   good ? "Remove_Sender" : "removebad_sender", "Remove", box,
                                   [kind](OptionsDialog& d) { d.remove_sender(kind); }));
        if (good) {
            side->addWidget(add_button(OptionsButton::import_good, "import_good", "Import", box,
                                       [](OptionsDialog& d) { d.import_good(); }));
        }
        side->addStretch();
        grid->addLayout(side, 1, 1);
        grid->setRowStretch(1, 1);
        // Only selection changes are forwarded here; a double click on a sender does nothing of
        // its own.
        connect(list, &QListWidget::itemSelectionChanged, this,
                [this, kind] { run([kind](OptionsDialog& d) { d.sender_list_clicked(kind); }); });
        columns->addWidget(box);
    };
    sender_frame(ListKind::good);
    sender_frame(ListKind::bad);
    return page;
}

QWidget* OptionsWindow::filter_tab() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("filter_tab"));
    auto* layout = new QVBoxLayout(page);

    QGroupBox* configuration = frame("filter_frame", "Filter Configuration", page);
    auto* grid = new QGridLayout(configuration);
    // The group is owned by the dialog through its QObject parent. A QButtonGroup starts
    // exclusive, so a click on one level clears the others.
    filters_ = new QButtonGroup(this);
    const std::array<std::tuple<FilterLevel, const char*, const char*, const char*>, 3> levels{{
        {FilterLevel::conservative, "Filter1", "Conservative",
         "Choose this if you're having trouble with Quillfen blocking wanted mail."},
        {FilterLevel::normal, "Filter2", "Normal",
         "The default filter setting for Quillfen.  Most users should leave this selected."},
        {FilterLevel::aggressive, "Filter3", "Aggressive",
         "Enables more aggressive filtering.  It is also slightly more likely to filter wanted mail."},
    }};
    // `row` places the three levels in rows 0 to 2 and then moves down for each tick and for the
    // Custom Filters row, ending at row 6.
    int row = 0;
    for (const auto& [level, name, caption, note] : levels) {
        auto* b = new QRadioButton(QString::fromUtf8(caption), configuration);
        b->setObjectName(QString::fromUtf8(name));
        filters_->addButton(b);
        filter_buttons_[level] = b;
        grid->addWidget(b, row, 0);
        // The note's object name is the radio button's name plus "_note", for example
        // "Filter1_note". It wraps in the stretching column 1.
        grid->addWidget(label((std::string(name) + "_note").c_str(), note, configuration, true), row, 1);
        ++row;
    }
    // Only the aggressive level tells the logic about a click. Conservative and normal are read
    // back later through filter_level().
    connect(filter_buttons_.at(FilterLevel::aggressive), &QRadioButton::clicked, this,
            [this] { run([](OptionsDialog& d) { d.aggressive_clicked(); }); });
    grid->addWidget(
        add_tick(OptionsTick::block_attach, "block_attach",
                 "Attempt to block messages with dangerous attachments       (.EXE .PIF .VBS .BAT .SCR "
                 ".COM .REG .WSH .VBE)",
                 configuration),
        row++, 0, 1, 2);
    grid->addWidget(
        add_tick(OptionsTick::senders_override, "senders_override",
                 "Custom Filters and Attachment Blocking can override Known Good Senders", configuration),
        row++, 0, 1, 2);
    grid->addWidget(
        add_tick(OptionsTick::Purge, "Purge", "Permanently delete messages that are almost certainly spam",
                 configuration, &OptionsDialog::purge_clicked),
        row++, 0, 1, 2);
    // Custom Filters shares the last tick's row, so that the tab keeps within a small screen's
    // height with a large font.
    auto* custom = new QHBoxLayout;
    // A stretch factor of 1 gives the tick all spare width, which leaves the Custom Filters button
    // at its natural size at the right.
    custom->addWidget(
        add_tick(OptionsTick::backscatter, "backscatter", "Block delivery failure messages (bounces)",
                 configuration, &OptionsDialog::backscatter_clicked),
        1);
    custom->addWidget(add_button(OptionsButton::Custom_button, "Custom_button", "Custom Filters",
                                 configuration, [](OptionsDialog& d) { d.custom_filters(); }));
    grid->addLayout(custom, row++, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    QGroupBox* advanced = frame("advanced_frame", "Advanced Options", page);
    auto* g2 = new QGridLayout(advanced);
    // The note spans both columns above the four advanced controls, which sit in a two-by-two
    // grid.
    g2->addWidget(label("advanced_note", "These options stop more spam, but may cause slower performance.",
                        advanced, true),
                  0, 0, 1, 2);
    // Two columns: the tab keeps within a small screen's height with a large font.
    g2->addWidget(add_tick(OptionsTick::lookup_urls, "lookup_urls",
                           "Check domains for known problem networks", advanced),
                  1, 0);
    g2->addWidget(add_tick(OptionsTick::whois, "whois", "Lookup WHOIS data for domains", advanced), 1, 1);
    g2->addWidget(add_tick(OptionsTick::dnsbl, "dnsbl", "Enable DNS blacklist support", advanced,
                           &OptionsDialog::dnsbl_clicked),
                  2, 0);
    // Left-aligned, so the button keeps its natural width in the stretching column.
    g2->addWidget(add_button(OptionsButton::dnsbl_server, "dnsbl_server", "Set Blacklist Server", advanced,
                             [](OptionsDialog& d) { d.dnsbl_server_clicked(); }),
                  2, 1, Qt::AlignLeft);
    g2->setColumnStretch(1, 1);

    layout->addWidget(configuration);
    layout->addWidget(advanced);
    layout->addStretch();
    return page;
}

// CustomizeWindowHint with only the title and close hints leaves a title bar with a close box, and
// no minimise or maximise buttons.
OptionsWindow::OptionsWindow(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("config"));
    setWindowTitle(QStringLiteral("Quillfen - Configuration"));
    setModal(true);

    // Every tab as tall as its texts need once wrapped, whichever tab is in front.
    tabs_ = new FittingTabWidget(this);
    tabs_->setObjectName(QStringLiteral("SSTab1"));
    // current_tab and set_current_tab cast between tab index and OptionsTab, so the order the tabs
    // are added in must match that enum.
    tabs_->addTab(accounts_tab(), QStringLiteral("Accounts"));
    tabs_->addTab(options_tab(), QStringLiteral("Options"));
    tabs_->addTab(senders_tab(), QStringLiteral("Known Senders"));
    tabs_->addTab(filter_tab(), QStringLiteral("Filter Settings"));
    // set_current_tab blocks this signal, so tab_changed runs only when the user picks a tab.
    connect(tabs_, &QTabWidget::currentChanged, this,
            [this] { run([](OptionsDialog& d) { d.tab_changed(); }); });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(
        add_button(OptionsButton::Help, "Help", "Help", this, [](OptionsDialog& d) { d.help(); }));
    bottom->addStretch();
    QPushButton* ok =
        add_button(OptionsButton::cmdOK, "cmdOK", "OK", this, [](OptionsDialog& d) { d.save_options(); });
    // Every other button has auto-default turned off, so OK is the only default. Enter then
    // presses OK whichever control has the focus.
    ok->setAutoDefault(true);
    ok->setDefault(true);
    bottom->addWidget(ok);
    bottom->addWidget(add_button(OptionsButton::cmdCancel, "cmdCancel", "Cancel", this,
                                 [](OptionsDialog& d) { d.cancel(); }));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addLayout(bottom);
    // As large as its contents ask, as a fixed-size dialog, but within the screen: with a large
    // font the long captions wrap instead of pushing OK and Cancel off the screen.
    keep_fitted_to_screen(this);

    // F1 anywhere in the dialog: the help page of the tab in front, once.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    // WindowShortcut makes F1 work from any control in the dialog. The shortcut replaces a
    // per-widget key handler, so help runs once per press.
    f1->setContext(Qt::WindowShortcut);
    connect(f1, &QShortcut::activated, this, [this] { run([](OptionsDialog& d) { d.help(); }); });

    // Tab moves through the tab strip and the controls of the tab in front, then the bottom row.
    setTabOrder(buttons_.at(OptionsButton::Help), buttons_.at(OptionsButton::cmdOK));
    setTabOrder(buttons_.at(OptionsButton::cmdOK), buttons_.at(OptionsButton::cmdCancel));
}

void OptionsWindow::set_caption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

// The tab widget's index is cast straight to the enum, which is only correct while the tab order
// matches OptionsTab. With no tabs, the index is -1.
OptionsTab OptionsWindow::current_tab() const { return static_cast<OptionsTab>(tabs_->currentIndex()); }

void OptionsWindow::set_current_tab(OptionsTab tab) {
    // Blocks currentChanged, so moving to a tab for the logic does not call tab_changed.
    const QSignalBlocker block(tabs_);
    tabs_->setCurrentIndex(static_cast<int>(tab));
}

// Throws std::out_of_range for a tick that was never added.
bool OptionsWindow::checked(OptionsTick t) const { return ticks_.at(t)->isChecked(); }

void OptionsWindow::set_checked(OptionsTick t, bool on) { ticks_.at(t)->setChecked(on); }

// Returns the level of the first checked radio button. It returns FilterLevel::none when none is
// checked, which set_filter_level can bring about.
FilterLevel OptionsWindow::filter_level() const {
    for (const auto& [level, b] : filter_buttons_) {
        if (b->isChecked()) return level;
    }
    return FilterLevel::none;
}

// With FilterLevel::none, or any level that has no button, every button ends up unchecked.
void OptionsWindow::set_filter_level(FilterLevel level) {
    // An exclusive group cannot be emptied; while it is not exclusive it can.
    filters_->setExclusive(false);
    for (const auto& [l, b] : filter_buttons_) b->setChecked(l == level);
    filters_->setExclusive(true);
}

// Any value other than check_slider selects the purge slider.
QSlider* OptionsWindow::slider_widget(OptionsSlider s) const {
    return s == OptionsSlider::check_slider ? check_slider_ : purge_slider_;
}

QLabel* OptionsWindow::slider_label(OptionsSlider s) const {
    return s == OptionsSlider::check_slider ? label6_ : label7_;
}

int OptionsWindow::slider(OptionsSlider s) const { return slider_widget(s)->value(); }

void OptionsWindow::set_slider(OptionsSlider s, int position) {
    // With the signals blocked, the logic's own positioning does not call check_slider_moved or
    // purge_slider_moved.
    const QSignalBlocker block(slider_widget(s));
    slider_widget(s)->setValue(position);
}

void OptionsWindow::set_slider_label(OptionsSlider s, const std::string& text) {
    // The text goes through the same message_box_text conversion used for message boxes before it
    // reaches the label.
    slider_label(s)->setText(message_box_text(text));
}

// Returns null for keys filed as drop-downs or never filed. Callers use that to try drop_down
// next.
QListWidget* OptionsWindow::list_box(OptionsList list) const {
    const auto it = lists_.find(list);
    return it == lists_.end() ? nullptr : it->second;
}

QComboBox* OptionsWindow::drop_down(OptionsList list) const {
    const auto it = drop_downs_.find(list);
    return it == drop_downs_.end() ? nullptr : it->second;
}

QRadioButton* OptionsWindow::filter_button(FilterLevel level) const { return filter_buttons_.at(level); }

// Replaces the whole contents. A key found among the lists is filled as a list; otherwise the
// drop-down is tried; a key in neither map is ignored. Afterwards nothing is selected, and signals
// are blocked, so the logic hears of neither the clear nor the fill.
void OptionsWindow::set_items(OptionsList list, const std::vector<std::string>& items) {
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(items.size()));
    for (const std::string& item : items) texts.push_back(QString::fromStdString(item));
    if (QListWidget* l = list_box(list)) {
        const QSignalBlocker block(l);
        l->clear();
        l->addItems(texts);
        l->setCurrentRow(-1);
    } else if (QComboBox* c = drop_down(list)) {
        const QSignalBlocker block(c);
        c->clear();
        c->addItems(texts);
        c->setCurrentIndex(-1);
    }
}

// Gives -1 when nothing is selected, when a drop-down is empty, or when the key belongs to no
// widget.
int OptionsWindow::selected(OptionsList list) const {
    if (QListWidget* l = list_box(list)) {
        const QList<QListWidgetItem*> items = l->selectedItems();
        return items.isEmpty() ? -1 : l->row(items.front());
    }
    if (QComboBox* c = drop_down(list)) return c->currentIndex();
    return -1;
}

// A negative row clears the list's selection and current row. For a drop-down, setCurrentIndex(-1)
// shows no entry. Signals are blocked in both cases.
void OptionsWindow::set_selected(OptionsList list, int row) {
    if (QListWidget* l = list_box(list)) {
        const QSignalBlocker block(l);
        if (row < 0) {
            l->clearSelection();
            l->setCurrentRow(-1);
        } else {
            l->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        }
    } else if (QComboBox* c = drop_down(list)) {
        const QSignalBlocker block(c);
        c->setCurrentIndex(row);
    }
}

bool OptionsWindow::enabled(OptionsButton b) const { return buttons_.at(b)->isEnabled(); }

void OptionsWindow::set_enabled(OptionsButton b, bool on) { buttons_.at(b)->setEnabled(on); }

void OptionsWindow::set_enabled(OptionsTick t, bool on) { ticks_.at(t)->setEnabled(on); }

// Both maps are checked, so a key filed in either is enabled or disabled.
void OptionsWindow::set_enabled(OptionsList list, bool on) {
    if (QListWidget* l = list_box(list)) l->setEnabled(on);
    if (QComboBox* c = drop_down(list)) c->setEnabled(on);
}

// exec() blocks and runs a local event loop until done() or QDialog::reject() ends it.
void OptionsWindow::show_modal() { exec(); }

// Ends the exec() loop started by show_modal with an Accepted result.
void OptionsWindow::close_dialog() { done(QDialog::Accepted); }

// The flag keeps the override cursor's pushes and pops paired. Calling set_busy(true) twice pushes
// one wait cursor, and one set_busy(false) removes it.
void OptionsWindow::set_busy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void OptionsWindow::show_message(const std::string& text) { show_message_box(this, text); }

bool OptionsWindow::ask_yes_no(const std::string& text) { return ask_yes_no_box(this, text); }

std::string OptionsWindow::input_box(const std::string& prompt, const std::string& title,
                                     const std::string& default_text) {
    return qf::input_box(this, prompt, title, default_text);
}

// With no folder given, the dialog starts in the user's music folder. If the user cancels, the
// result is an empty string.
std::string OptionsWindow::pick_sound_file(const std::string& folder) {
    const QString start = folder.empty() ? QStandardPaths::writableLocation(QStandardPaths::MusicLocation)
                                         : QString::fromStdString(folder);
    return QFileDialog::getOpenFileName(this, QStringLiteral("Open"), start, QString::fromUtf8(kSoundFilter))
        .toStdString();
}

// With logic attached, QDialog::reject is not called here, so the logic's cancel decides whether
// the dialog ends. Without logic, the dialog closes as usual.
void OptionsWindow::reject() {
    // The close box (and whatever else dismisses the dialog) is Cancel.
    if (logic_ != nullptr) {
        logic_->cancel();
    } else {
        QDialog::reject();
    }
}

// Escape is handled here instead of in QDialog's default handling, so it can check Cancel's state
// first. All other keys go to QDialog as usual.
void OptionsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape is Cancel's key, and does nothing while Cancel is disabled.
        if (buttons_.at(OptionsButton::cmdCancel)->isEnabled()) reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Ignoring the event keeps Qt from closing the window itself. The close then takes the same reject
// path as Cancel.
void OptionsWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    reject();
}

}  // namespace qf
