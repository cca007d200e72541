// Scripted stand-ins for the delete confirmation and the message window, and a rig that puts the
// list's commands together over a spam folder made by the test.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_browser.h"
#include "archive/archive_samples.h"
#include "archive/archive_views.h"
#include "mailcheck/spam_folder.h"
#include "platform/settings_store.h"
#include "support/shell_fakes.h"

namespace qf::test {

class FakeDeletePrompt final : public DeletePromptView {
  public:
    DeletePromptAnswer delete_ok() override {
        ++asked;
        return next;
    }
    DeletePromptAnswer next{"yes", false};
    int asked = 0;
};

class FakePreviewWindow final : public PreviewWindowView {
  public:
    std::string showpreview(const PreviewFields& f) override {
        shown.push_back(f);
        if (while_shown) while_shown();
        return answer;
    }
    std::string answer;
    std::vector<PreviewFields> shown;
    std::function<void()> while_shown;
};

class ArchiveBrowserTest : public SpamFolderTest {
  protected:
    ArchiveBrowserTest() {
        m.store = &store;
        m.settings.show_preview = true;
        browser = std::make_unique<ArchiveBrowser>(
            m, ArchiveBrowserViews{window, list, prompt, preview, [this] { return progress_shown; }, {}}, mail);
    }

    // Adds a row on top, as start-up and the check do, with its archive file.
    void add_message(const std::string& id, const std::string& source, const std::string& from = "from",
                     const std::string& subject = "subject", const std::string& received = "Mon 6/2 9:59 AM ",
                     const std::string& account = "Home") {
        write_file(spam_file(id + ".eml"), source);
        SpamListRow row;
        row.text = id;
        row.sub_items = {from, subject, received, account, spam_list_index_text(++serial)};
        add_row_at_top(list, row);
    }

    SettingsStore store{dir.file("settings.ini")};
    FakeWindow window;
    FakeSpamList& list = window.list;
    FakeDeletePrompt prompt;
    FakePreviewWindow preview;
    FakeArchive mail;
    bool progress_shown = false;
    int32_t serial = 0;
    std::unique_ptr<ArchiveBrowser> browser;
};

}  // namespace qf::test
