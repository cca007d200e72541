#include "platform/help_pages.h"

#include <QDir>
#include <QString>
#include <QUrl>

#include "platform/files.h"
#include "platform/web_base.h"

namespace qf {

std::string help_pages_folder(const std::string& program_dir) {
    if (program_dir.empty()) return {};
    const QDir dir(QString::fromStdString(program_dir));
    // Beside the program in the build and in a folder of its own; under the prefix once installed.
    for (const QString& candidate :
         {dir.filePath(QStringLiteral("help")), dir.filePath(QStringLiteral("../share/quillfen/help"))}) {
        const QString clean = QDir::cleanPath(candidate);
        if (QDir(clean).exists()) return clean.toStdString();
    }
    return {};
}

std::string shipped_help_file(const std::string& folder, std::string_view path) {
    if (folder.empty()) return {};
    std::string page(path.substr(0, path.find_first_of("?#")));
    if (page.empty() || page.front() != '/') return {};
    // Only plain names below the folder: no "..", no hidden names, nothing but letters, digits and
    // "._-/".
    for (size_t i = 0; i < page.size(); ++i) {
        const char c = page[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '-' || c == '/' || c == '.';
        if (!plain) return {};
        if (c == '.' && page[i - 1] == '/') return {};
    }
    const std::string file = folder + page;
    return FileExists(file) ? file : std::string();
}

std::string help_page_address(std::string_view web_base, const std::string& folder, std::string_view path) {
    if (!web_base_is_offline(web_base)) return web_address(web_base, path);
    const std::string file = shipped_help_file(folder, path);
    if (file.empty()) return {};
    return QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace qf
