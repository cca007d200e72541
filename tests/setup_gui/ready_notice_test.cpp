// The ready notice at the end of the first-run set-up, offscreen: on a desktop without a tray it
// also says where the program is and how it is ended.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "archive_gui/gui_waits.h"
#include "platform/desktop_launcher.h"
#include "setup/gui/first_run_windows.h"

namespace qf {
namespace {

struct NoLauncher final : DesktopLauncher {
    bool open_url(const QUrl&) override { return true; }
};

TEST(ReadyNotice, SaysWhereTheProgramIsOnlyWhereThereIsNoTray) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        NoLauncher launcher;
        FirstRunWindowHooks hooks;
        hooks.tray_available = [tray] { return tray; };
        QtFirstRunView view(launcher, hooks);
        bool seen = false, note_shown = false;
        std::string note;
        test::on_next_modal_window([&](QWidget* w) {
            seen = w->objectName() == "Tutorial";
            if (auto* label = w->findChild<QLabel*>("LabelNoTray")) {
                note_shown = label->isVisible();
                note = label->text().toStdString();
            }
            w->findChild<QPushButton*>("cmdOK")->click();
        });
        view.show_ready_notice();
        EXPECT_TRUE(seen);
        EXPECT_EQ(note_shown, !tray);
        EXPECT_EQ(note, kReadyWithoutTray);
    }
}

}  // namespace
}  // namespace qf
