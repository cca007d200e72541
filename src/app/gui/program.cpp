#include "app/gui/program.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/crash_check.h"
#include "app/gui/archive_browser_wiring.h"
#include "app/gui/check_window.h"
#include "app/gui/main_window_frame.h"
#include "app/main_frame.h"
#include "app/main_loop.h"
#include "app/settings_loader.h"
#include "app/startup.h"
#include "app/startup_entry.h"
#include "archive/archive_browser.h"
#include "archive/archive_search.h"
#include "archive/archive_services.h"
#include "archive/gui/delete_prompt_dialog.h"
#include "archive/gui/main_window_key_filter.h"
#include "archive/gui/preview_dialog.h"
#include "archive/gui/recovery_prompts.h"
#include "archive/gui/search_window.h"
#include "archive/main_window_keys.h"
#include "archive/recovery.h"
#include "archive/report_mail.h"
#include "core/log_writer.h"
#include "core/program_state.h"
#include "core/settings_names.h"
#include "core/user_notices.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/gui/progress_window.h"
#include "mailcheck/message_index.h"
#include "mailcheck/pop3_requests.h"
#include "platform/dialup.h"
#include "platform/files.h"
#include "platform/gui/message_boxes.h"
#include "platform/gui/qt_desktop_launcher.h"
#include "platform/gui/qt_sound_player.h"
#include "platform/gui/tray.h"
#include "platform/help_pages.h"
#include "platform/link_handler.h"
#include "platform/locale_language.h"
#include "platform/message_parser.h"
#include "platform/process_runner.h"
#include "platform/resolver.h"
#include "platform/secrets.h"
#include "platform/services.h"
#include "platform/settings_store.h"
#include "platform/single_instance.h"
#include "platform/smtp_mailer.h"
#include "platform/termination_signals.h"
#include "platform/text_copy_viewer.h"
#include "platform/web_base.h"
#include "platform/web_download.h"
#include "setup/account_config.h"
#include "setup/custom_filters.h"
#include "setup/first_run_setup.h"
#include "setup/gui/account_config_window.h"
#include "setup/gui/custom_filters_window.h"
#include "setup/gui/first_run_windows.h"
#include "setup/gui/options_window.h"
#include "setup/gui/sender_import_notice.h"
#include "setup/online_lookups.h"
#include "setup/options_dialog.h"
#include "setup/sender_import.h"
#include "setup/setup_dialogs.h"

namespace qf {

namespace {

constexpr int kTrayWatchMs = 2000;

// A start that failed says so also to whoever started it from a terminal or reads the session's
// journal.
void print_start_failure(std::string text) {
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::fprintf(stderr, "quillfen: %s\n", text.c_str());
}

}  // namespace

int run_program(const QStringList& arguments) {
    // The program's icon for every window of the process that has none of its own: the boxes and
    // questions of every start, the short-lived ones (a recovery link, a sender request) included.
    QGuiApplication::setWindowIcon(tray_picture_icon(TrayPicture::idle));
    SystemClock clock;
    QtEventPump pump(true);  // an answer that is in ends its wait at once
    SystemRandom random;
    Services services{clock, pump, random};
    Resolver resolver;
    // A look-up that waits lets the window's events run meanwhile, as the POP3 waits do.
    resolver.set_event_pump(&pump);
    Main m(services);
    m.resolver = &resolver;

    SettingsStore settings(SettingsStore::default_path(),
                           [&m](const std::string& line) { write_log(m, line); });
    keep_read_settings_after_cut(settings);
    // A settings file read only in part (and where its copy went), or a link or pipe in its place,
    // the user is told, not only the log.
    settings.set_notice_sink([&m](const std::string& line) { tell_user(m, line); });
    m.store = &settings;
    // The account passwords: the desktop keyring when one answers, else the settings file.
    Secrets secrets(open_desktop_keyring(services), [&m](const std::string& line) { write_log(m, line); });
    m.secrets = &secrets;
    MainWindowFrame window;
    QtTrayIcon tray;
    SingleInstance instance;
    QtDesktopLauncher launcher;
    QtProcessRunner runner;
    ProgressWindow progress;
    progress.set_keep_focus_while([&m] { return m.schedule.check_running; });
    window.set_progress_window(&progress);
    QtRecoveryView recovery_view(&window, progress);
    Recovery recovery(m, recovery_view, [&m] { return make_program_mailer(m); });
    SpamReport report(m, [&m] { return make_program_mailer(m); });
    RecoveringArchiveServices mail(recovery, report);
    QtDeletePrompt delete_prompt(&window);
    // Message sources are shown as private text copies, never as the archive files themselves.
    TextCopyViewer text_viewer(launcher);
    QtPreviewWindow preview_window(m, &window, &text_viewer);
    ArchiveBrowser archive(
        m,
        ArchiveBrowserViews{window, *window.spamlist(), delete_prompt, preview_window,
                            [&progress] { return progress.is_shown(); },
                            [&recovery](const std::string& id) { recovery.restore_mail(id); }},
        mail);
    SearchWindow search_window(&window, window.spamlist());
    ArchiveSearch search(m, *window.spamlist(), search_window, archive);
    search_window.attach(&search);
    window.set_search_window(&search_window);

    // Help and instruction pages: the site's, or while there is none the ones shipped with the
    // program. Pages that are neither are not offered.
    const std::string help_folder = help_pages_folder(QCoreApplication::applicationDirPath().toStdString());
    const auto page_address = [help_folder](const std::string& path) {
        return help_page_address(web_base(), help_folder, path);
    };
    const auto page_available = [page_address](const std::string& path) {
        return !page_address(path).empty();
    };
    const auto open_page = [&launcher, &m, page_address](const std::string& path) {
        const std::string address = page_address(path);
        if (address.empty()) {
            write_log(m, "No page to open for " + path);
            return;
        }
        if (!launcher.open_url(QUrl(QString::fromStdString(address))))
            write_log(m, "Could not open " + address);
    };
    window.Help()->setEnabled(page_available(kHelpPagePath));

    // The account dialog and its own POP3 client; its test results last for the whole run.
    AccountConfigWindow account_window(&window);
    AccountDialogPlatform account_platform;
    account_platform.make_pop3_client = [&m] { return create_pop3_client(m); };
    account_platform.open_web_page = open_page;
    account_platform.page_available = page_available;
    AccountConfig account_config(m, account_window, account_platform);
    account_window.attach(&account_config);
    account_window.offer_help_pages(page_available(kAccountHelpPage), page_available(kPasswordPage));
    SetupDialogs setup(m, account_config);
    SenderRequestBoxes request_boxes;
    // A request runs before the main window is shown: its boxes stand on their own.
    request_boxes.show_message = [](const std::string& text) { show_message_box(nullptr, text); };
    request_boxes.ask_yes_no = [](const std::string& text, const std::string& title) {
        return ask_yes_no_box(nullptr, text, title);
    };
    setup.set_sender_request_boxes(std::move(request_boxes));

    // The options dialog and the custom phrase dialog it opens; the options dialog also keeps the
    // account dialog's lists.
    OptionsWindow options_window(&window);
    CustomFiltersWindow custom_filters_window(&options_window);
    CustomFilters custom_filters(m, custom_filters_window);
    custom_filters_window.attach(&custom_filters);
    OptionsPlatform options_platform;
    options_platform.open_web_page = open_page;
    options_platform.page_available = page_available;
    options_platform.export_settings = [&m, &settings] { return export_settings(m, settings).message; };
    options_platform.report_mail = [&report] { return report.report_mail(); };
    options_platform.spam_held = [&window] { return window.spam_list().row_count(); };
    options_platform.show_custom_filters = [&custom_filters] { custom_filters.show(); };
    options_platform.program_path = QCoreApplication::applicationFilePath().toStdString();
    // The version and blacklist look-ups on the maker's web site.
    OnlineLookups lookups;
    lookups.host = web_host(web_base());
    lookups.version = m.info.qf_version;
    lookups.no_site = web_site_offline();
    lookups.download = [&m, &resolver](const std::string& path) {
        const WebDownload got = web_download(web_base(), path, resolver);
        if (got.outcome != WebDownload::Outcome::ok) {
            write_log(m, "Download of " + path + " failed: " + got.error);
            return std::string();
        }
        if (got.cut) write_log(m, "Download of " + path + " was longer than expected and was cut");
        return got.body;
    };
    options_platform.check_for_updates = [&lookups](OptionsDialog& d) { lookups.check_for_updates(d); };
    options_platform.set_blacklist_server = [&lookups](OptionsDialog& d) { lookups.set_blacklist_server(d); };
    options_platform.blacklist_ticked = [&lookups](OptionsDialog& d, bool aggressive) {
        lookups.blacklist_ticked(d, aggressive);
    };
    // The file dialog of the next import opens where the last one found its file.
    std::string last_import_folder;
    options_platform.import_good_senders = [&m, &settings, &options_window, open_page,
                                            &last_import_folder](OptionsDialog& d) {
        SenderImportPlatform platform;
        platform.show_notice = [&options_window, open_page] {
            show_sender_import_notice(&options_window, [open_page] { open_page(kImportHelpPage); });
        };
        platform.pick_file = [&options_window](const std::string& start_folder) {
            return pick_sender_import_file(&options_window, start_folder);
        };
        platform.last_folder = &last_import_folder;
        platform.log = [&m](const std::string& line) { write_log(m, line); };
        import_known_senders(d, settings, platform);
    };
    OptionsDialog options(m, options_window, &account_config, options_platform);
    options_window.attach(&options);
    setup.set_options(&options);
    // The first-run set-up, and the defaults a settings file that never went through it gets.
    FirstRunWindowHooks first_run_hooks;
    first_run_hooks.bring_main_window_to_front = [&window] {
        window.show_normal();
        window.bring_to_front();
    };
    first_run_hooks.show_main_window = [&window] { window.show_normal(); };
    first_run_hooks.parent = [&window]() -> QWidget* { return &window; };
    first_run_hooks.web_site = web_site_offline() ? std::string() : web_base();
    first_run_hooks.help_page = page_address(kHelpPagePath);
    first_run_hooks.close_options_dialog = [&options] { options.cancel(); };
    first_run_hooks.tray_available = [&tray] { return tray.available(); };
    QtFirstRunView first_run_view(launcher, first_run_hooks);
    FirstRunPlatform first_run_platform;
    first_run_platform.default_spam_folder = default_spam_folder();
    first_run_platform.import_places = default_import_places();
    const auto count_dial_up = [] {
        std::vector<RasConnectionRecord> connections;
        return get_ras_connections(connections);
    };
    first_run_platform.count_dial_up = count_dial_up;
    first_run_platform.web_base = web_base();
    first_run_platform.help_folder = help_folder;
    first_run_platform.detection.mail_server = [&m](const std::string& address) {
        // The box simply stays empty when none is found; the log tells a DNS that gave no answer apart.
        return look_up_smtp_server(m, *make_program_mailer(m), address);
    };
    FirstRunSetup first_run(m, settings, account_config, first_run_view, first_run_view, first_run_platform);
    setup.set_first_run(&first_run, [&m, &settings, count_dial_up] {
        return completed_settings_line(
            complete_missing_settings(m, settings, default_spam_folder(), count_dial_up()));
    });

    QtSoundPlayer sound(
        [&m](const std::string& problem) { write_log(m, "Could not play the new mail sound: " + problem); });
    // Shown from the tray as Restore does; the frame exists by the time a check runs.
    MainFrame* frame_ptr = nullptr;
    CheckWindow check_window(window, [&frame_ptr, &window] {
        if (frame_ptr != nullptr) {
            frame_ptr->restore_window();
        } else {
            window.show_normal();
        }
    });
    CheckViews views;
    views.progress = &progress;
    views.window = &check_window;
    views.spam_list = &window.spam_list();
    views.setup = &setup;
    views.sound = &sound;
    CheckCycle check(m, views);
    FramePlatform frame_platform;
    frame_platform.open_web_page = open_page;
    frame_platform.end_process = [&instance](int code) {
        instance.release();
        std::fflush(nullptr);
        std::_Exit(code);
    };
    frame_platform.remove_run_files = [&text_viewer] { text_viewer.remove_copies(); };
    UnattendedBoxAnswerer unattended_boxes([&m](const std::string& line) { write_log(m, line); });
    frame_platform.answer_open_boxes = [&unattended_boxes] { unattended_boxes.start(); };
    MainFrame frame(m, window, tray, check, setup, settings, frame_platform);
    frame_ptr = &frame;
    check.set_tray(&frame);

    LoopPlatform loop_platform;
    loop_platform.count_dial_up = [](std::vector<RasConnectionRecord>& connections) {
        return get_ras_connections(connections);
    };
    loop_platform.resolve_host = [&resolver](const std::string& host) {
        return resolve_host_ip(resolver, host);
    };
    MainLoop loop(m, window, check, archive, frame, loop_platform);

    // Set once start-up has failed and told why: the status the process ends with, however it ends.
    int start_failure_status = 0;
    StartupPlatform startup_platform;
    QStringList args = arguments;
    std::vector<std::string> words;
    for (const QString& a : args) words.push_back(a.toStdString());
    startup_platform.command_line = join_arguments(words);
    startup_platform.program_path = QCoreApplication::applicationFilePath().toStdString();
    startup_platform.file_exists = [](const std::string& path) { return FileExists(path); };
    startup_platform.locale_language_name = [] { return system_language_name(); };
    startup_platform.create_pop3_objects = [&m] {
        create_popmain(m);
        m.components.popmsg = std::make_shared<MessageParser>();
    };
    startup_platform.create_startup_entry = [&m](const std::string& program) {
        CreateProgManGroup(m, "Startup", "c:\\windows");
        CreateProgManItem(m, program, "Quillfen");
    };
    startup_platform.register_link_handler = [&m](const std::string& program) {
        std::string error;
        if (!register_link_handler(LinkHandlerDirs::from_environment(), program, &error))
            write_log(m, "Recovery links not registered with the desktop: " + error);
    };
    startup_platform.web_address = [](const std::string& path) {
        return web_site_offline() ? std::string() : web_address(web_base(), path);
    };
    startup_platform.open_install_notice = [&launcher](const std::string& url) {
        launcher.open_url(QUrl(QString::fromStdString(url)));
    };
    startup_platform.crash_check = [&](bool first_run) {
        CrashCheckPlatform platform{runner, launcher, running_program_file_date(), web_base()};
        run_crash_check(m, first_run, platform);
    };
    startup_platform.trim_index = [&m] { trim_message_index(m); };
    startup_platform.start_failed = [&start_failure_status](const std::string& reason, int exit_status) {
        print_start_failure(reason);
        start_failure_status = exit_status;
    };
    Startup startup(m, window, frame, instance, settings, archive, setup, startup_platform);

    // Commands of the window and the tray.
    connect_archive_browser(window, archive);
    QObject::connect(window.Search(), &QPushButton::clicked, [&search] { search.search_messages(); });
    // The main window's keys, seen before its controls see them.
    MainWindowKeyFilter key_filter(&window, window.spamlist(), window.preview_pane(), window.Search());
    MainWindowKeys keys(
        m, window, *window.spamlist(), key_filter, archive, search, &text_viewer,
        MainWindowKeyActions{[&loop] { loop.check_now(); }, [&frame] { frame.open_help_page(); },
                             [&frame] { frame.show_scanning_balloon(); },
                             [&frame] { frame.clear_balloon(); }});
    key_filter.attach(&keys);
    QObject::connect(window.CheckNow(), &QToolButton::clicked, [&loop] { loop.check_now(); });
    QObject::connect(window.Options(), &QToolButton::clicked, [&frame] { frame.open_options(); });
    QObject::connect(window.Help(), &QPushButton::clicked, [&frame] { frame.open_help_page(); });
    QObject::connect(&window, &MainWindowFrame::close_requested,
                     [&frame] { frame.query_close_main_window(UnloadMode::control_menu); });
    QObject::connect(&window, &MainWindowFrame::resized, [&frame] { frame.Form_Resize(); });
    tray.set_menu_allowed([&m] { return !m.schedule.setting_up; });
    QObject::connect(&tray, &QtTrayIcon::tray_event, [&frame](int code) { frame.tray_icon_event(code); });
    QObject::connect(&tray, &QtTrayIcon::check_now_requested, [&loop] { loop.tray_menu_check_now(); });
    QObject::connect(&tray, &QtTrayIcon::restore_requested, [&frame] { frame.tray_menu_restore(); });
    QObject::connect(&tray, &QtTrayIcon::close_requested, [&frame] { frame.tray_menu_close(); });
    // The same commands in the window's own menu (shown where there is no tray) and Ctrl+Q; like
    // the tray menu's, they do nothing while start-up's set-up dialogs run.
    QObject::connect(window.check_now_action(), &QAction::triggered, [&m, &loop] {
        if (!m.schedule.setting_up) loop.tray_menu_check_now();
    });
    QObject::connect(window.close_action(), &QAction::triggered, [&m, &frame] {
        if (!m.schedule.setting_up) frame.tray_menu_close();
    });
    // The progress window keeps the focus while a check runs: the close key works there too.
    progress.addAction(window.close_action());
    QObject::connect(&instance, &SingleInstance::raise_requested, [&frame, &window] {
        frame.restore_window();
        window.bring_to_front();
    });
    // The end of the desktop session, or a signal to end, takes the session-end exit of the filter.
    // A start that failed ends with its failure status instead, its reason already told; and a
    // process that is not the filter (a recovery link, a sender request, a second start) ends by
    // the signal without the filter's exit, whose log line and crash trace are the running
    // filter's.
    const auto session_ends = [&frame, &instance, &start_failure_status](int signal_number) {
        if (start_failure_status != 0) {
            instance.release();
            std::fflush(nullptr);
            std::_Exit(start_failure_status);
        }
        if (!instance.held()) {
            if (signal_number <= 0) return;  // the signal that follows ends it
            std::fflush(nullptr);
            std::signal(signal_number, SIG_DFL);
            std::raise(signal_number);
            return;
        }
        frame.query_close_main_window(UnloadMode::session_end);
    };
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::termination_requested, session_ends);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(gui, &QGuiApplication::commitDataRequest,
                         [session_ends](QSessionManager&) { session_ends(0); });
    }

    // Nothing tells when a notification area comes or goes, so it is looked for now and then.
    QTimer tray_watch;
    tray_watch.setInterval(kTrayWatchMs);
    QObject::connect(&tray_watch, &QTimer::timeout, [&frame] { frame.follow_tray(); });
    tray_watch.start();

    const StartupOutcome outcome = startup.run();
    switch (outcome) {
        case StartupOutcome::started:
            // Copies of message sources that an earlier run could not remove (it was killed, or
            // the machine went down) hold spam in plain text; they go now. Those of runs that go on
            // (this one's, another session's) stay.
            if (const size_t stale = remove_stale_text_copies(text_viewer.temp_root()))
                write_log(m, "Removed " + std::to_string(stale) +
                                 " folder(s) of text copies left by an earlier run");
            break;
        case StartupOutcome::refused:
        case StartupOutcome::failed:
        case StartupOutcome::short_lived:
        case StartupOutcome::second_instance:
            return start_exit_status(outcome);
    }
    loop.run();
    return 0;
}

}  // namespace qf
