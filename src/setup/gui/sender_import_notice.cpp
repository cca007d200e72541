#include "setup/gui/sender_import_notice.h"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "setup/sender_import.h"

namespace qf {

namespace {

// 500 twips at 15 twips per pixel; the window itself is 5160 x 3255 twips.
constexpr int kOffsetPixels = 33;
constexpr int kWidthPixels = 344;
constexpr int kHeightPixels = 217;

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
    notice.setFixedSize(kWidthPixels, kHeightPixels);
    auto* layout = new QVBoxLayout(&notice);
    QLabel* heading = plain_label(kImportNoticeHeading, &notice);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    layout->addWidget(plain_label(kImportNoticeAliases, &notice));
    layout->addWidget(plain_label(kImportNoticeNoFiltering, &notice));
    auto* link =
        new QPushButton(QString::fromUtf8(kImportNoticeLink) + QString::fromUtf8(kImportHelpPage), &notice);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet("color: blue; text-decoration: underline; text-align: left;");
    QObject::connect(link, &QPushButton::clicked, &notice, [open_help] {
        if (open_help) open_help();
    });
    layout->addWidget(link);
    auto* ok = new QPushButton("OK", &notice);
    ok->setObjectName("OK");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &notice, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    if (parent != nullptr)
        notice.move(parent->frameGeometry().topLeft() + QPoint(kOffsetPixels, kOffsetPixels));
    notice.exec();
}

std::string pick_sender_import_file(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QString::fromUtf8(kImportFileFilter))
        .toStdString();
}

}  // namespace qf
