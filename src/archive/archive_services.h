// What the shell uses of the spam archive browser: sending the spam report, recovering a message
// from a recovery link, and showing the selected message in the preview pane.
#pragma once

#include <cstdint>
#include <string>

namespace qf {

struct Main;

class ArchiveServices {
public:
    virtual ~ArchiveServices() = default;
    // Sends the queued spam report to the report account's own address; clears
    // `report_queued` once a report went out and leaves it set otherwise.
    virtual void report_mail() = 0;
    // Sends the archived message named by the recovery link `command_line` back to the account it
    // came from. Reports its own failures; always answers 0.
    virtual int16_t restore_mail(const std::string& command_line) = 0;
    // Shows the selected row's message in the preview pane; fails quietly.
    virtual void show_message_in_pane() = 0;
};

// Stands in until the archive browser is built: each operation writes one log line naming
// itself and returns.
class PlaceholderArchiveServices final : public ArchiveServices {
public:
    explicit PlaceholderArchiveServices(Main& m) : m_(m) {}
    void report_mail() override;
    int16_t restore_mail(const std::string& command_line) override;
    void show_message_in_pane() override;

private:
    Main& m_;
};

class Recovery;

// The archive browser as far as it is built: a recovery link is recovered; the report and the
// preview pane still stand in with their log line.
class RecoveringArchiveServices final : public ArchiveServices {
public:
    RecoveringArchiveServices(Main& m, Recovery& recovery) : placeholder_(m), recovery_(recovery) {}
    void report_mail() override { placeholder_.report_mail(); }
    int16_t restore_mail(const std::string& command_line) override;
    void show_message_in_pane() override { placeholder_.show_message_in_pane(); }

private:
    PlaceholderArchiveServices placeholder_;
    Recovery& recovery_;
};

}  // namespace qf
