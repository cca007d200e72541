#include "setup/gui/sender_import_notice.h"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/gui/screen_fit.h"
#include "setup/sender_import.h"

namespace qf {

namespace {

// 500 twips at 15 twips per pixel.
constexpr int kOffsetPixels = 33;
// The window is 5160 twips wide, about 58 characters of the dialog font it was made for; its
// height is what its texts need at that width.
constexpr int kWidthChars = 58;
// The link's words: the page itself opens from the program's own help files or from the web site,
// so no address of it is shown.
constexpr const char* kHelpLinkWords = "the help page";

QLabel* plain_label(const char* text, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

void show_sender_import_notice(QWidget* parent, const std::function<void()>& open_help) {
    QDialog notice(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                               Qt::WindowTitleHint);
    notice.setObjectName("senderswarning");
    notice.setWindowTitle(QString::fromUtf8(kImportNoticeCaption));
    auto* layout = new QVBoxLayout(&notice);
    QLabel* heading = plain_label(kImportNoticeHeading, &notice);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    layout->addWidget(plain_label(kImportNoticeAliases, &notice));
    layout->addWidget(plain_label(kImportNoticeNoFiltering, &notice));
    // Only the program's own words here, so the link can be rich text.
    auto* link =
        new QLabel(QString::fromUtf8(kImportNoticeLink).toHtmlEscaped() +
                       QStringLiteral("<a href=\"help\">%1</a>.").arg(QString::fromUtf8(kHelpLinkWords)),
                   &notice);
    link->setObjectName("link");
    link->setTextFormat(Qt::RichText);
    link->setWordWrap(true);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QObject::connect(link, &QLabel::linkActivated, &notice, [open_help] {
        if (open_help) open_help();
    });
    layout->addWidget(link);
    auto* ok = new QPushButton("OK", &notice);
    ok->setObjectName("OK");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &notice, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    // As wide as the design in characters of the font in use, as tall as the wrapped texts need.
    const int room = screen_room(&notice).width();
    int width = kWidthChars * notice.fontMetrics().averageCharWidth();
    if (room > 0) width = std::min(width, room);
    layout->activate();
    notice.setFixedSize(width, layout->totalHeightForWidth(width));
    if (parent != nullptr)
        notice.move(parent->frameGeometry().topLeft() + QPoint(kOffsetPixels, kOffsetPixels));
    notice.exec();
}

std::string pick_sender_import_file(QWidget* parent, const std::string& start_folder) {
    return QFileDialog::getOpenFileName(parent, QString(), QString::fromStdString(start_folder),
                                        QString::fromUtf8(kImportFileFilter))
        .toStdString();
}

}  // namespace qf
