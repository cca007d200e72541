/*
 * Writes and reads archive files of spam messages and finds an earlier archive of the same
 * message. write_archive_file checks the message and adopts an existing archive whose bytes read
 * back as the same source. Otherwise it stages the data and commits it under the id, drawing a new
 * number when the name is taken. prepare_archive_file makes the same decisions without writing and
 * reserves names in ArchiveNames as pending; write_prepared_archives then writes the batch and
 * flushes it in one go. ArchiveNames indexes the folder's archive names by stem, so each lookup
 * touches only one server id's names.
 */
#include "mailcheck/archive_file.h"

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "core/log_writer.h"
#include "core/message_id.h"
#include "core/program_state.h"
#include "platform/durable_file.h"

namespace qf {

namespace {

constexpr int kNameAttempts = 20;
constexpr std::string_view kArchiveExtension = ".eml";
// A longer digit tail after the mark is not taken for an archive name.
constexpr size_t kMaxUniqDigits = 6;

// True when `name` is `stem` & "qf_uniq" & 1 to 6 digits & ".eml", and nothing else.
bool is_archive_name_of(std::string_view name, std::string_view stem) {
    if (!name.starts_with(stem)) return false;
    name.remove_prefix(stem.size());
    if (!name.starts_with(kUniqMarker) || !name.ends_with(kArchiveExtension)) return false;
    name.remove_prefix(kUniqMarker.size());
    name.remove_suffix(kArchiveExtension.size());
    // For stem S, the mark followed directly by .eml fails, as does the mark with seven digits;
    // the mark with 1 to 6 digits passes.
    if (name.empty() || name.size() > kMaxUniqDigits) return false;
    for (const char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

// The id of an archive file in the folder that holds this very message: named for the same server
// id, a regular file, and read back by every reader as exactly `message_source`. A check that was
// ended between writing a message's archive and recording it leaves such a file. Only the names
// are compared on the way through the folder; a file is looked into only when its name and size
// fit. "" when there is none.
// The names in `folder` that have the form of an archive file.
std::vector<std::string> archive_names_in(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives no names, so no earlier archive is found in it.
    if (dir == nullptr) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        // This is only a coarse filter (ends in .eml, holds the mark somewhere);
        // is_archive_name_of checks the exact form against a stem later.
        if (name.size() > kArchiveExtension.size() && name.ends_with(kArchiveExtension) &&
            name.find(kUniqMarker) != std::string_view::npos)
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string archive_of_message(const std::string& folder, const std::vector<std::string>& names,
                               std::string_view stem, std::string_view message_source,
                               const ArchiveNames* pending = nullptr) {
    const size_t plain_size = message_source.size();
    // The encoded form is the notice, CR LF, the shifted source (as long as the source) and CR LF,
    // hence the two added 2s.
    const size_t encoded_size = kEncodedArchiveNotice.size() + 2 + message_source.size() + 2;
    for (const std::string& name : names) {
        if (!is_archive_name_of(name, stem)) continue;
        // One still on its way to disk holds what it was given.
        if (const std::string* source = pending != nullptr ? pending->pending_source(name) : nullptr) {
            // The name without .eml is the id the message takes over.
            if (*source == message_source) return name.substr(0, name.size() - kArchiveExtension.size());
            continue;
        }
        const std::string path = folder + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link or a folder with a fitting name is
        // passed over.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto size = static_cast<size_t>(st.st_size);
        // Only a file of one of the two possible sizes can hold exactly this source; any other is
        // skipped without reading.
        if (size != plain_size && size != encoded_size) continue;
        std::string bytes, error;
        if (!read_whole_file(path, std::max(plain_size, encoded_size), bytes, error)) continue;
        if (archive_message_source(bytes) != message_source) continue;
        return name.substr(0, name.size() - kArchiveExtension.size());
    }
    return {};
}

void shift_into(std::string& out, std::string_view in, unsigned amount) {
    // Bytes are added modulo 256: encoding adds kArchiveShift and decoding adds 256 minus it, so
    // the two shifts sum to 256 and every byte comes back unchanged.
    for (const char c : in)
        out.push_back(static_cast<char>((static_cast<unsigned char>(c) + amount) & 0xFFu));
}

}  // namespace

std::string encode_archive(std::string_view message_source) {
    std::string out;
    // The 4 extra bytes are the two CR LF pairs.
    out.reserve(kEncodedArchiveNotice.size() + message_source.size() + 4);
    out.append(kEncodedArchiveNotice);
    out.append("\r\n");
    shift_into(out, message_source, kArchiveShift);
    out.append("\r\n");
    return out;
}

bool is_encoded_archive(std::string_view file_bytes) {
    // With no line feed, find gives npos and the whole file counts as the first line.
    const std::string_view first_line = file_bytes.substr(0, file_bytes.find('\n'));
    return first_line.find(kEncodedArchiveMark) != std::string_view::npos;
}

std::string decode_archive(std::string_view file_bytes, size_t limit) {
    const size_t lf = file_bytes.find('\n');
    // A file without a line feed has no body and decodes to an empty source.
    std::string_view body = lf == std::string_view::npos ? std::string_view{} : file_bytes.substr(lf + 1);
    // The message's own line breaks are shifted to other bytes, so a raw CR LF at the end can only
    // be the writer's.
    if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
    // The limit is applied after the closing CR LF is dropped, so it counts message bytes only.
    body = body.substr(0, limit);
    std::string out;
    out.reserve(body.size());
    shift_into(out, body, 256 - kArchiveShift);
    return out;
}

std::string archive_message_source(std::string_view file_bytes) {
    return is_encoded_archive(file_bytes) ? decode_archive(file_bytes) : std::string(file_bytes);
}

std::string header_block(std::string_view message) {
    std::string lf;
    lf.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        // A CR directly before an LF is dropped, so CR LF and LF messages give the same text; a
        // lone CR stays.
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
        lf.push_back(message[i]);
        // Stops at the first blank line. The loop below then strips the trailing LFs, so "A:
        // 1\r\n\r\nbody" and "A: 1\n" both give "A: 1".
        if (lf.size() >= 2 && lf[lf.size() - 1] == '\n' && lf[lf.size() - 2] == '\n') break;
    }
    while (!lf.empty() && lf.back() == '\n') lf.pop_back();
    return lf;
}

bool has_spam_folder(std::string_view spam_bin) { return !spam_bin.empty() && spam_bin.front() == '/'; }

std::string archive_path(const std::string& spam_bin, std::string_view message_id) {
    std::string path = spam_bin;
    path += '/';
    path.append(message_id);
    path += ".eml";
    return path;
}

ArchiveNames::ArchiveNames(const std::string& folder) : folder_(folder) {
    for (std::string& name : archive_names_in(folder)) add(std::move(name));
}

void ArchiveNames::add(std::string name) {
    // An archive's name is its stem, the mark and a number: the mark's last place ends the stem.
    const std::string_view n(name);
    // rfind takes the last mark, so the stem ends where the number begins; a name without the mark
    // gets npos and the whole name as its stem.
    by_stem_[std::string(n.substr(0, n.rfind(kUniqMarker)))].push_back(names_.size());
    names_.push_back(std::move(name));
}

std::vector<std::string> ArchiveNames::names_of(std::string_view stem) const {
    std::vector<std::string> out;
    const auto it = by_stem_.find(std::string(stem));
    if (it == by_stem_.end()) return out;
    // The stored places index names_, so the order is that of names().
    for (const size_t k : it->second) out.push_back(names_[k]);
    return out;
}

namespace {

// The checks every archive write starts with; false (logged) when no archive may be written.
bool may_archive(Main& m) {
    const std::string& id = m.message.message_id;
    if (!is_archive_id(id)) {
        write_log(m, "Error - not writing an archive file for the id: " + id);
        return false;
    }
    if (m.message.message_raw.empty()) {
        write_log(m, "Error - the message is empty - no archive file written");
        return false;
    }
    return true;
}

// An archive of this message that a check ended too early to record is the message's archive: a
// second copy under another name would only show up as a second row. Its id, or "".
std::string earlier_archive(const Main& m, const ArchiveNames* names) {
    const std::string& id = m.message.message_id;
    const std::string& folder = m.settings.spam_bin;
    // The listed names are used only when they were read for the current spam folder; otherwise
    // the folder is read afresh.
    const bool listed = names != nullptr && names->folder() == folder;
    const std::string_view stem = std::string_view(id).substr(0, id.rfind(kUniqMarker));
    return archive_of_message(folder, listed ? names->names_of(stem) : archive_names_in(folder), stem,
                              m.message.message_raw, listed ? names : nullptr);
}

// The bytes of the current message's archive file.
std::string archive_bytes(Main& m) {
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
    return encode ? encode_archive(raw) : raw;
}

void log_name_taken(Main& m, std::string& id) {
    // The id is changed in place, so the caller's next attempt uses the new name.
    const std::string renamed = with_uniq_number(id, draw_uniq_number(m.services.random));
    write_log(m, "Archive file " + id + ".eml exists already - keeping it, this message becomes " + renamed);
    id = renamed;
}

}  // namespace

int16_t write_archive_file(Main& m, ArchiveNames* names) {
    if (!may_archive(m)) return 1;
    std::string& id = m.message.message_id;
    const std::string& folder = m.settings.spam_bin;
    // Only names read for this folder are kept up to date after a write.
    const bool listed = names != nullptr && names->folder() == folder;

    const std::string earlier = earlier_archive(m, names);
    if (!earlier.empty()) {
        std::string error;
        // An earlier file is adopted only once it is flushed to disk; when the flush fails, the
        // message is written anew.
        if (flush_to_disk(archive_path(folder, earlier), error)) {
            write_log(m, "Archive file " + earlier +
                             ".eml already holds this message - keeping it, this message becomes " + earlier);
            id = earlier;
            return 0;
        }
        write_log(m, "Error - could not flush the archive file " + earlier + ".eml: " + error +
                         " - writing the message anew");
    }

    const std::string data = archive_bytes(m);
    // The data goes to a temporary file first; the same staged file is then committed under each
    // name tried below.
    StagedFile staged(folder, data);
    if (!staged.ok()) {
        write_log(m, "Error - could not write the archive file: " + staged.error());
        return 1;
    }
    // At most kNameAttempts names are tried. Each name_taken draws a new number, so that many
    // collisions in a row give 1 and the message stays on the server.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        switch (staged.commit(archive_path(folder, id), false)) {
            case StagedFile::Commit::done:
                // The new name is added so later messages of the same check see it without reading
                // the folder.
                if (listed) names->add(id + std::string(kArchiveExtension));
                return 0;
            case StagedFile::Commit::failed:
                write_log(m, "Error - could not write the archive file: " + staged.error());
                return 1;
            case StagedFile::Commit::name_taken:
                log_name_taken(m, id);
                break;
        }
    }
    write_log(m, "Error - no free archive file name found for " + id);
    return 1;
}

int16_t prepare_archive_file(Main& m, ArchiveNames& names, PreparedArchive& out) {
    out = {};
    if (!may_archive(m)) return 1;
    std::string& id = m.message.message_id;
    const std::string& folder = m.settings.spam_bin;
    // names is rebuilt when the folder setting differs from the one it was read for.
    if (names.folder() != folder) names = ArchiveNames(folder);

    const std::string earlier = earlier_archive(m, &names);
    if (!earlier.empty()) {
        write_log(m, "Archive file " + earlier +
                         ".eml already holds this message - keeping it, this message becomes " + earlier);
        id = earlier;
        // out.data stays empty: write_prepared_archives only flushes this file.
        out.path = archive_path(folder, id);
        return 0;
    }

    out.data = archive_bytes(m);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = id + std::string(kArchiveExtension);
        const std::string path = archive_path(folder, id);
        const std::vector<std::string> same_stem = names.names_of(std::string_view(id).substr(0, id.rfind(kUniqMarker)));
        struct stat st {};
        // A name is free only when names (pending ones included) lacks it and lstat fails with
        // ENOENT; any other lstat error counts as taken.
        if (std::find(same_stem.begin(), same_stem.end(), name) == same_stem.end() &&
            ::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
            names.add(name);
            // Reserved twice: as a name, so the next message gets another one, and as pending with
            // its source, so a repeat of this message is matched from memory.
            names.add_pending(std::move(name), std::make_shared<const std::string>(m.message.message_raw));
            out.path = path;
            return 0;
        }
        log_name_taken(m, id);
    }
    out = {};
    write_log(m, "Error - no free archive file name found for " + id);
    return 1;
}

std::vector<ArchiveOutcome> write_prepared_archives(const std::vector<PreparedArchive>& archives,
                                                    const std::string& folder) {
    std::vector<ArchiveOutcome> out(archives.size());
    std::vector<std::string> in_place;
    std::vector<size_t> place_of;
    for (size_t i = 0; i < archives.size(); ++i) {
        const PreparedArchive& a = archives[i];
        // Empty data marks an adopted earlier archive: nothing is written, and it only joins the
        // flush.
        if (!a.data.empty()) {
            // The flush is left for later, so all files and the folder are flushed together below.
            StagedFile staged(folder, a.data, StagedFile::Flush::later);
            if (!staged.ok()) {
                out[i].error = staged.error();
                continue;
            }
            switch (staged.commit(a.path, false)) {
                case StagedFile::Commit::done:
                    break;
                case StagedFile::Commit::name_taken:
                    out[i].error = "another file took its name";
                    continue;
                case StagedFile::Commit::failed:
                    out[i].error = staged.error();
                    continue;
            }
        }
        // Only files that got into place are flushed; a failed one keeps in_place false and its
        // own error.
        out[i].in_place = true;
        in_place.push_back(a.path);
        place_of.push_back(i);
    }
    const std::vector<std::string> flushed = flush_files_to_disk(in_place, folder);
    // Flush results are read in the order of in_place, and place_of maps each back to its archive.
    for (size_t k = 0; k < place_of.size(); ++k) out[place_of[k]].error = flushed[k];
    return out;
}

void ArchiveNames::add_pending(std::string name, std::shared_ptr<const std::string> message_source) {
    // A second source for the same name replaces the first.
    pending_[std::move(name)] = std::move(message_source);
}

const std::string* ArchiveNames::pending_source(const std::string& name) const {
    const auto it = pending_.find(name);
    // The pointer stays usable while the entry remains, that is, until the name is settled or
    // given a new source.
    return it == pending_.end() ? nullptr : it->second.get();
}

}  // namespace qf
