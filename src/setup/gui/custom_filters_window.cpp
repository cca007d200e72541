/*
 * Builds the custom phrase dialog in code: a good and a bad phrase frame, each with a
 * single-selection list and Add and Remove buttons, then OK and Cancel. Button clicks and
 * selection changes go to an attached CustomFilters, tagged with the list's ListKind. The logic
 * fills and selects the lists through set_items and set_selected, which block the list's signals
 * so that those changes do not come back as clicks. Cancel, Escape and the close request all pass
 * through reject(), which defers to the logic when one is attached.
 */
#include "setup/gui/custom_filters_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/window_limits.h"
#include "platform/gui/message_boxes.h"
#include "platform/gui/screen_fit.h"

namespace qf {

namespace {

QLabel* label(const char* name, const char* text, QWidget* parent) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QString::fromUtf8(name));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// Where the dialog opens: a little right of the options dialog's left edge and above its top.
constexpr int32_t kLeftOffsetTwips = 175;
// The negative top offset places the dialog above the owner's top edge; show_modal clamps the
// result at y zero.
constexpr int32_t kTopOffsetTwips = -425;

}  // namespace

CustomFiltersWindow::CustomFiltersWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("custom"));
    setWindowTitle(QString::fromUtf8(kCustomFiltersCaption));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label("intro_label", kCustomFiltersIntro, this));
    layout->addWidget(label("caution_label", kCustomFiltersCaution, this));

    // Called once for each ListKind; it records the list and its Remove button in lists_ and
    // removes_, which the view methods read with at().
    const auto phrase_frame = [&](ListKind kind) {
        const bool good = kind == ListKind::good;
        auto* box = new QGroupBox(QString::fromUtf8(good ? kGoodPhrasesFrame : kBadPhrasesFrame), this);
        box->setObjectName(good ? QStringLiteral("good_phrases_frame") : QStringLiteral("bad_phrases_frame"));
        auto* grid = new QGridLayout(box);
        grid->addWidget(label(good ? "good_phrases_label" : "bad_phrases_label",
                              good ? kGoodPhrasesLabel : kBadPhrasesLabel, box),
                        0, 0, 1, 2);
        auto* list = new QListWidget(box);
        list->setObjectName(good ? QStringLiteral("knowngood_phrases_list")
                                 : QStringLiteral("knownbad_phrases_list"));
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setUniformItemSizes(true);
        lists_[kind] = list;
        grid->addWidget(list, 1, 0);
        auto* add = new QPushButton(QStringLiteral("Add"), box);
        add->setObjectName(good ? QStringLiteral("addgood_phrase") : QStringLiteral("addbad_phrase"));
        auto* remove = new QPushButton(QStringLiteral("Remove"), box);
        remove->setObjectName(good ? QStringLiteral("removegood_phrase")
                                   : QStringLiteral("removebad_phrase"));
        removes_[kind] = remove;
        // Neither side button takes Enter when it has focus, which leaves Enter to OK.
        for (QPushButton* b : {add, remove}) b->setAutoDefault(false);
        auto* side = new QVBoxLayout;
        side->addWidget(add);
        side->addWidget(remove);
        side->addStretch();
        grid->addLayout(side, 1, 1);
        connect(add, &QPushButton::clicked, this, [this, kind] {
            if (logic_ != nullptr) logic_->add_phrase(kind);
        });
        connect(remove, &QPushButton::clicked, this, [this, kind] {
            if (logic_ != nullptr) logic_->remove_phrase(kind);
        });
        // Fires on every selection change, whether from the user or from code; set_items and
        // set_selected block it.
        connect(list, &QListWidget::itemSelectionChanged, this, [this, kind] {
            if (logic_ != nullptr) logic_->list_clicked(kind);
        });
        layout->addWidget(box);
    };
    phrase_frame(ListKind::good);
    phrase_frame(ListKind::bad);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    // OK is the default button, so Enter presses it.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    cancel->setAutoDefault(false);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (logic_ != nullptr) logic_->ok();
    });
    // Cancel goes through reject(), so it reaches the same logic as Escape and the close request.
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // The window takes the size its texts need, with any font, within the screen.
    keep_fitted_to_screen(this);
}

// Searches all descendants by object name and returns null for an unknown name.
QPushButton* CustomFiltersWindow::button(const char* name) const {
    return findChild<QPushButton*>(QString::fromUtf8(name));
}

void CustomFiltersWindow::set_items(ListKind list, const std::vector<std::string>& items) {
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(items.size()));
    for (const std::string& item : items) texts.push_back(QString::fromStdString(item));
    QListWidget* l = lists_.at(list);
    // Blocked so that clearing and refilling the list does not send list_clicked to the logic.
    const QSignalBlocker block(l);
    l->clear();
    l->addItems(texts);
    // Leaves no current row, so selected() returns -1 until a row is chosen.
    l->setCurrentRow(-1);
}

int CustomFiltersWindow::selected(ListKind list) const {
    QListWidget* l = lists_.at(list);
    const QList<QListWidgetItem*> items = l->selectedItems();
    // Returns -1 when nothing is selected; otherwise the row of the first selected item, which is
    // the only one under single selection.
    return items.isEmpty() ? -1 : l->row(items.front());
}

void CustomFiltersWindow::set_selected(ListKind list, int row) {
    QListWidget* l = lists_.at(list);
    const QSignalBlocker block(l);
    // A negative row clears both the selection and the current row.
    if (row < 0) {
        l->clearSelection();
        l->setCurrentRow(-1);
    } else {
        l->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    }
}

void CustomFiltersWindow::set_remove_enabled(ListKind list, bool on) { removes_.at(list)->setEnabled(on); }

void CustomFiltersWindow::show_modal() {
    if (QWidget* owner = parentWidget()) {
        // Twips per pixel from this dialog's logical DPI, 15 at 96 DPI; the max guards against a
        // zero DPI.
        const double twips_per_pixel = 1440.0 / std::max(1, logicalDpiX());
        const QPoint at =
            owner->frameGeometry().topLeft() + QPoint(twips_to_pixels(kLeftOffsetTwips, twips_per_pixel),
                                                      twips_to_pixels(kTopOffsetTwips, twips_per_pixel));
        // Only the top is clamped, at 0; x follows the owner as it is.
        move(QPoint(at.x(), std::max(0, at.y())));
    }
    exec();
}

void CustomFiltersWindow::close_dialog() { done(QDialog::Accepted); }

void CustomFiltersWindow::show_message(const std::string& text) { show_message_box(this, text); }

std::string CustomFiltersWindow::input_box(const std::string& prompt, const std::string& title) {
    return qf::input_box(this, prompt, title, "");
}

// Without logic the dialog rejects itself; with logic, the window stays open unless the logic ends
// it.
void CustomFiltersWindow::reject() {
    if (logic_ != nullptr) {
        logic_->cancel();
    } else {
        QDialog::reject();
    }
}

void CustomFiltersWindow::closeEvent(QCloseEvent* event) {
    // Ignored so that the title bar's close request also goes through reject().
    event->ignore();
    reject();
}

}  // namespace qf
