/*
 * Connects the spam list's click, key, double-click, focus and header-click signals, and the View,
 * Recover and Delete buttons, to the archive browser's commands. Every connection uses the list as
 * its context object, so Qt drops them all when the list is destroyed; the browser is captured by
 * reference and must live at least as long.
 */
#include "app/gui/archive_browser_wiring.h"

#include "app/gui/main_window_frame.h"
#include "archive/archive_browser.h"

namespace qf {

void connect_archive_browser(MainWindowFrame& window, ArchiveBrowser& browser) {
    SpamListWidget* list = window.spamlist();
    QObject::connect(list, &SpamListWidget::list_clicked, list, [&browser] { browser.list_clicked(); });
    QObject::connect(list, &SpamListWidget::list_key_down, list, [&browser] { browser.list_key_down(); });
    QObject::connect(list, &SpamListWidget::list_key_up, list, [&browser] { browser.list_key_up(); });
    QObject::connect(list, &SpamListWidget::list_double_clicked, list,
                     [&browser] { browser.list_double_clicked(); });
    QObject::connect(list, &SpamListWidget::list_got_focus, list, [&browser] { browser.list_got_focus(); });
    // The clicked header's column position goes to the sort as is.
    QObject::connect(list, &SpamListWidget::header_clicked, list,
                     [&browser](int position) { browser.sort_spam_list(position); });
    // The buttons' connections also take the list as context, so they end together with the list's
    // own.
    QObject::connect(window.View(), &QToolButton::clicked, list,
                     [&browser] { browser.view_selected_message(); });
    QObject::connect(window.Recover(), &QToolButton::clicked, list,
                     [&browser] { browser.recover_selected_message(); });
    QObject::connect(window.Purge(), &QToolButton::clicked, list,
                     [&browser] { browser.delete_selected_messages(); });
}

}  // namespace qf
