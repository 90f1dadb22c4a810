#include "platform/archive/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace platform {
namespace {

struct ReaderFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};

bool hasDotDotStep(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0 &&
            (end == std::string::npos ? path.size() - start : end - start) == 2) {
            return true;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Whether every step is empty or ".": such a name is the destination folder
// itself, and anything but a folder written there would replace it.
bool namesTheFolder(const std::string& path) {
    size_t start = 0;
    for (;;) {
        const size_t end = path.find('/', start);
        const size_t length = (end == std::string::npos ? path.size() : end) - start;
        if (length > 1 || (length == 1 && path[start] != '.')) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

bool safeName(const char* name) {
    if (!name || !*name) return false;
    const std::string path(name);
    return path[0] != '/' && path.find('\\') == std::string::npos && !hasDotDotStep(path);
}

}  // namespace

bool extractArchive(const std::string& archivePath, const std::string& destinationFolder) {
    std::unique_ptr<struct archive, ReaderFree> reader(archive_read_new());
    std::unique_ptr<struct archive, WriterFree> writer(archive_write_disk_new());
    if (!reader || !writer) return false;
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    // Names and link targets are checked below, before the destination is
    // put in front; the writer refuses ".." as a second guard, and any link
    // on an entry's way, so one the folder already held cannot lead out.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) return false;
    const std::string base = destinationFolder.empty() || destinationFolder.back() == '/'
                                 ? destinationFolder
                                 : destinationFolder + "/";
    bool ok = true;
    int entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return false;
        ++entries;
        const char* name = archive_entry_pathname(entry);
        const char* link = archive_entry_symlink(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (!safeName(name) || (link && !safeName(link)) || (hardlink && !safeName(hardlink)) ||
            (namesTheFolder(name) && (archive_entry_filetype(entry) != AE_IFDIR || link || hardlink))) {
            ok = false;
            continue;
        }
        const std::string target = base + name;
        archive_entry_set_pathname(entry, target.c_str());
        if (hardlink) archive_entry_set_hardlink(entry, (base + hardlink).c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            ok = false;
            continue;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while ((rc = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                ok = false;
                break;
            }
        }
        // Anything but the entry's end is a failure, a warning included: a
        // zip entry whose CRC does not match ends on ARCHIVE_WARN, its
        // damaged bytes already written.
        if (rc != ARCHIVE_EOF) ok = false;
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) ok = false;
    }
    return ok && entries > 0;
}

}  // namespace platform
