// The public SpamAssassin corpus (fetched by scripts/fetch-corpus) as message texts for the
// scoring tests and benchmarks. Until the message parser fills the texts, a message is split
// plainly: header and body at the first empty line, Subject and From from their header lines,
// the HTML-free text by dropping tags. That is enough to put real mail through the rules.
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "scoring/text_search.h"

namespace qf::test {

inline std::string corpus_dir() {
    if (const char* d = std::getenv("QUILLFEN_CORPUS_DIR"); d && *d) return d;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::string base =
        cache && *cache ? cache : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache";
    return base + "/quillfen/spam-assassin-0.2.3";
}

// One message file of the corpus as received (CR LF line ends); nothing when it cannot be read.
inline std::optional<std::string> read_corpus_message(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    std::string text = o.value("text").toString().toStdString();
    if (text.rfind("From ", 0) == 0) text.erase(0, text.find('\n') + 1);  // mbox separator line
    std::string raw;
    raw.reserve(text.size() + text.size() / 30);
    for (const char c : text) {
        if (c == '\n') raw += '\r';
        raw += c;
    }
    return raw;
}

// The message of the corpus at `relative` ("spam-1/00139.….json" style), or "".
inline std::string load_corpus_message(const std::string& relative) {
    const QDir root(QString::fromStdString(corpus_dir()));
    return read_corpus_message(root.filePath(QString::fromStdString(relative))).value_or("");
}

struct CorpusMessage {
    std::string group;  // the corpus folder: "easy-ham-1", "spam-1", ...
    std::string name;   // the message's file name in it
    std::string raw;    // as received (CR LF line ends)
};

// The messages of one folder of the corpus, or of every folder when `group` is empty, as received,
// in a fixed order.
inline std::vector<CorpusMessage> load_corpus_messages(const std::string& group = {}) {
    std::vector<CorpusMessage> out;
    QDir root(QString::fromStdString(corpus_dir()));
    const QStringList groups = group.empty() ? root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)
                                             : QStringList{QString::fromStdString(group)};
    for (const QString& g : groups) {
        QDir d(root.filePath(g));
        for (const QString& name : d.entryList({"*.json"}, QDir::Files, QDir::Name))
            if (auto raw = read_corpus_message(d.filePath(name)))
                out.push_back({g.toStdString(), name.toStdString(), std::move(*raw)});
    }
    return out;
}

// Every message of the corpus, as received (CR LF line ends), in a fixed order.
inline std::vector<std::string> load_corpus() {
    std::vector<std::string> out;
    for (CorpusMessage& c : load_corpus_messages()) out.push_back(std::move(c.raw));
    return out;
}

// The messages of the corpus the check examines (those under 200,000 bytes), loaded once.
inline const std::vector<std::string>& examined_corpus() {
    static const std::vector<std::string> c = [] {
        auto all = load_corpus();
        std::erase_if(all, [](const std::string& raw) { return raw.size() >= 200000; });
        return all;
    }();
    return c;
}

inline std::string header_value(const std::string& header, std::string_view name) {
    size_t pos = 0;
    while (pos < header.size()) {
        const size_t end = header.find("\r\n", pos);
        const std::string_view line(header.data() + pos,
                                    (end == std::string::npos ? header.size() : end) - pos);
        if (line.size() > name.size() && find_ci(line.substr(0, name.size()), name) == 0 &&
            line[name.size()] == ':') {
            std::string v(line.substr(name.size() + 1));
            const size_t b = v.find_first_not_of(' ');
            return b == std::string::npos ? std::string() : v.substr(b);
        }
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    return {};
}

inline std::string drop_tags(const std::string& s) {
    std::string out;
    bool in_tag = false;
    for (const char c : s) {
        if (c == '<') in_tag = true;
        if (!in_tag) out += c;
        if (c == '>') in_tag = false;
    }
    return out;
}

// Fills m's current message from a raw message; returns the body format.
inline int16_t fill_from_raw(Main& m, const std::string& raw) {
    auto& msg = m.message;
    const size_t split = raw.find("\r\n\r\n");
    msg.message_raw = raw;
    msg.message_header = split == std::string::npos ? raw : raw.substr(0, split + 2);
    const std::string body = split == std::string::npos ? std::string() : raw.substr(split + 4);
    const std::string type = header_value(msg.message_header, "Content-Type");
    const int16_t format = contains_ci(type, "multipart") ? 2 : contains_ci(type, "html") ? 1 : 0;
    msg.message_subject = subject_or_placeholder(header_value(msg.message_header, "Subject"));
    msg.message_from = header_value(msg.message_header, "From");
    msg.message_body = body;
    msg.raw_text = body;
    msg.message_text = make_message_text(body);
    msg.message_nohtml = finish_nohtml(drop_tags(msg.message_text));
    msg.message_altbody = format == 1 ? std::string() : body;
    msg.message_size = static_cast<int32_t>(raw.size());
    fill_search_text(m);
    return format;
}

}  // namespace qf::test
