#include "app/program/archive_libraries.h"

#include <archive.h>
#include <archive_entry.h>

#include "app/program/library_table.h"

namespace {

// The library by the name the build linked against (the build reads it from
// the library it links: the headers give only its version).
enum Library { kArchive };

#define HALVO_ARCHIVE_CALLS(X) \
    X(kArchive, archive_entry_filetype) \
    X(kArchive, archive_entry_hardlink) \
    X(kArchive, archive_entry_pathname) \
    X(kArchive, archive_entry_set_hardlink) \
    X(kArchive, archive_entry_set_pathname) \
    X(kArchive, archive_entry_symlink) \
    X(kArchive, archive_read_data_block) \
    X(kArchive, archive_read_free) \
    X(kArchive, archive_read_new) \
    X(kArchive, archive_read_next_header) \
    X(kArchive, archive_read_open_filename) \
    X(kArchive, archive_read_support_filter_all) \
    X(kArchive, archive_read_support_format_all) \
    X(kArchive, archive_write_data_block) \
    X(kArchive, archive_write_disk_new) \
    X(kArchive, archive_write_disk_set_options) \
    X(kArchive, archive_write_finish_entry) \
    X(kArchive, archive_write_free) \
    X(kArchive, archive_write_header)

enum class Call { HALVO_ARCHIVE_CALLS(HALVO_LIBRARY_CALL_ID) kCount };

const LibraryTable& table() {
    static const LibraryTable* const loaded =
        new LibraryTable("ArchiveLibraries", {HALVO_LIBARCHIVE_FILE}, {HALVO_ARCHIVE_CALLS(HALVO_LIBRARY_CALL_ENTRY)});
    return *loaded;
}

}  // namespace

int ArchiveLibraries::load(std::string* why) { return table().result(why); }

// Each the header's declaration, forwarding to the library's.
#define HALVO_FORWARD(name) table().forwarded(static_cast<int>(Call::name), &::name)

extern "C" {
__LA_MODE_T archive_entry_filetype(struct archive_entry* a) { return HALVO_FORWARD(archive_entry_filetype)(a); }
const char* archive_entry_hardlink(struct archive_entry* a) { return HALVO_FORWARD(archive_entry_hardlink)(a); }
const char* archive_entry_pathname(struct archive_entry* a) { return HALVO_FORWARD(archive_entry_pathname)(a); }
void archive_entry_set_hardlink(struct archive_entry* a, const char* b) {
    HALVO_FORWARD(archive_entry_set_hardlink)(a, b);
}
void archive_entry_set_pathname(struct archive_entry* a, const char* b) {
    HALVO_FORWARD(archive_entry_set_pathname)(a, b);
}
const char* archive_entry_symlink(struct archive_entry* a) { return HALVO_FORWARD(archive_entry_symlink)(a); }
int archive_read_data_block(struct archive* a, const void** b, size_t* c, la_int64_t* d) {
    return HALVO_FORWARD(archive_read_data_block)(a, b, c, d);
}
int archive_read_free(struct archive* a) { return HALVO_FORWARD(archive_read_free)(a); }
struct archive* archive_read_new(void) { return HALVO_FORWARD(archive_read_new)(); }
int archive_read_next_header(struct archive* a, struct archive_entry** b) {
    return HALVO_FORWARD(archive_read_next_header)(a, b);
}
int archive_read_open_filename(struct archive* a, const char* b, size_t c) {
    return HALVO_FORWARD(archive_read_open_filename)(a, b, c);
}
int archive_read_support_filter_all(struct archive* a) { return HALVO_FORWARD(archive_read_support_filter_all)(a); }
int archive_read_support_format_all(struct archive* a) { return HALVO_FORWARD(archive_read_support_format_all)(a); }
la_ssize_t archive_write_data_block(struct archive* a, const void* b, size_t c, la_int64_t d) {
    return HALVO_FORWARD(archive_write_data_block)(a, b, c, d);
}
struct archive* archive_write_disk_new(void) { return HALVO_FORWARD(archive_write_disk_new)(); }
int archive_write_disk_set_options(struct archive* a, int b) {
    return HALVO_FORWARD(archive_write_disk_set_options)(a, b);
}
int archive_write_finish_entry(struct archive* a) { return HALVO_FORWARD(archive_write_finish_entry)(a); }
int archive_write_free(struct archive* a) { return HALVO_FORWARD(archive_write_free)(a); }
int archive_write_header(struct archive* a, struct archive_entry* b) { return HALVO_FORWARD(archive_write_header)(a, b); }
}
