// What the shell uses of the spam archive browser: sending the spam report, recovering a message
// from a recovery link, and showing the selected message in the preview pane.
#pragma once

#include <cstdint>
#include <string>

namespace qf {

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

class Recovery;
class SpamReport;

// The mail of the archive browser: a recovery link is recovered and the spam report is sent. It
// has no preview pane: the browser shows its own rows, and the short-lived process of a recovery
// link has none to show.
class RecoveringArchiveServices final : public ArchiveServices {
public:
    RecoveringArchiveServices(Recovery& recovery, SpamReport& report) : recovery_(recovery), report_(report) {}
    void report_mail() override;
    int16_t restore_mail(const std::string& command_line) override;
    void show_message_in_pane() override {}

private:
    Recovery& recovery_;
    SpamReport& report_;
};

}  // namespace qf
