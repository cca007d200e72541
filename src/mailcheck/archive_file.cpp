#include "mailcheck/archive_file.h"

#include "app/log_writer.h"
#include "app/main_window.h"
#include "mailcheck/message_id.h"
#include "platform/durable_file.h"

namespace qf {

namespace {

constexpr int kNameAttempts = 20;

void shift_into(std::string& out, std::string_view in, unsigned amount) {
    for (const char c : in)
        out.push_back(static_cast<char>((static_cast<unsigned char>(c) + amount) & 0xFFu));
}

}  // namespace

std::string encode_archive(std::string_view message_source) {
    std::string out;
    out.reserve(kEncodedArchiveNotice.size() + message_source.size() + 4);
    out.append(kEncodedArchiveNotice);
    out.append("\r\n");
    shift_into(out, message_source, kArchiveShift);
    out.append("\r\n");
    return out;
}

bool is_encoded_archive(std::string_view file_bytes) {
    const std::string_view first_line = file_bytes.substr(0, file_bytes.find('\n'));
    return first_line.find(kEncodedArchiveMark) != std::string_view::npos;
}

std::string decode_archive(std::string_view file_bytes, size_t limit) {
    const size_t lf = file_bytes.find('\n');
    std::string_view body = lf == std::string_view::npos ? std::string_view{} : file_bytes.substr(lf + 1);
    if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
    body = body.substr(0, limit);
    std::string out;
    out.reserve(body.size());
    shift_into(out, body, 256 - kArchiveShift);
    return out;
}

std::string archive_message_source(std::string_view file_bytes) {
    return is_encoded_archive(file_bytes) ? decode_archive(file_bytes) : std::string(file_bytes);
}

bool has_spam_folder(std::string_view spam_bin) { return !spam_bin.empty() && spam_bin.front() == '/'; }

std::string archive_path(const std::string& spam_bin, std::string_view message_id) {
    std::string path = spam_bin;
    path += '/';
    path.append(message_id);
    path += ".eml";
    return path;
}

int16_t write_archive_file(Main& m) {
    std::string& id = m.message.message_id;
    if (!is_archive_id(id)) {
        write_log(m, "Error - not writing an archive file for the id: " + id);
        return 1;
    }
    if (m.message.message_raw.empty()) {
        write_log(m, "Error - the message is empty - no archive file written");
        return 1;
    }
    const std::string& raw = m.message.message_raw;

    // A plain archive whose first line carries the mark would be decoded by every reader: such a
    // message is written encoded, which gives it back exactly.
    bool encode = m.message.attachment_count != 0;
    if (!encode && is_encoded_archive(raw)) {
        write_log(m,
                  "The first line of this message reads like the mark of an encoded archive - writing it "
                  "encoded");
        encode = true;
    }
    const std::string data = encode ? encode_archive(raw) : raw;
    StagedFile staged(m.settings.spam_bin, data);
    if (!staged.ok()) {
        write_log(m, "Error - could not write the archive file: " + staged.error());
        return 1;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        switch (staged.commit(archive_path(m.settings.spam_bin, id), false)) {
            case StagedFile::Commit::done:
                return 0;
            case StagedFile::Commit::failed:
                write_log(m, "Error - could not write the archive file: " + staged.error());
                return 1;
            case StagedFile::Commit::name_taken: {
                const std::string renamed = with_uniq_number(id, draw_uniq_number(m.services.random));
                write_log(m, "Archive file " + id +
                                 ".eml exists already - keeping it, this message becomes " + renamed);
                id = renamed;
                break;
            }
        }
    }
    write_log(m, "Error - no free archive file name found for " + id);
    return 1;
}

}  // namespace qf
