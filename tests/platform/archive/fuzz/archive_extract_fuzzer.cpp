// libFuzzer entry for the unpacking of downloaded archives (built by
// run_fuzzers.sh with clang, ASan and UBSan). The first byte says what the
// rest is: the archive's own bytes, or a description of entries (types,
// names, link targets, contents) that the harness writes as a tar or a zip.
// Each run unpacks into a fresh "out" folder beside a sentinel folder; the
// run must leave the sentinel and everything else outside "out" as it was,
// keep every link it wrote pointing inside "out", copy no byte of a file
// outside into "out", and report an archive holding an unsafe entry as a
// failure.

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/archive/archive_extract.h"
#include "tests/support/fuzz/fuzz_check.h"
#include "util/log/log.h"

namespace {

// The sentinel file's text: found in "out" means a file outside was read.
constexpr char kSecret[] = "HALVO-SENTINEL-7f3a91";

std::string workFolder() {
    const char* env = std::getenv("HALVO_FUZZ_WORK");
    static const std::string work = env && *env ? env : "/tmp/halvo-archive-fuzz-" + std::to_string(getpid());
    return work;
}

int removeOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void removeTree(const std::string& path) { nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS); }

std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Pieces the fuzzer can put into names with one byte: steps that matter for
// escaping the folder, and absolute paths of things outside it.
std::vector<std::string> nameTokens() {
    const std::string w = workFolder();
    return {"a", "b", "sub/", "/", ".", "..", "../", "./", "x.txt", "//", "\\", "\xc3\xa9",
            w + "/p/sentinel", w + "/p/sentinel/secret", w + "/", "p/sentinel/"};
}

struct Reader {
    const uint8_t* p;
    size_t left;
    int byte() {
        if (!left) return -1;
        --left;
        return *p++;
    }
    std::string text(size_t maxLength) {
        const int n = byte();
        std::string s;
        static const std::vector<std::string> tokens = nameTokens();
        for (int i = 0; n > 0 && i < n % int(maxLength + 1) && left; ++i) {
            const int b = byte();
            if (b >= 0xF0) s += tokens[size_t(b - 0xF0)];
            else s += char(b);
        }
        return s;
    }
};

bool hasDotDot(const std::string& path) {
    std::stringstream in(path);
    for (std::string step; std::getline(in, step, '/');)
        if (step == "..") return true;
    return false;
}

// A zip reader may turn "\\" into "/" (names from Windows), so there only
// what the name means with "/" counts.
bool unsafe(std::string name, int kind) {
    if (kind == 3) std::replace(name.begin(), name.end(), '\\', '/');
    return name.empty() || name[0] == '/' || name.find('\\') != std::string::npos || hasDotDot(name);
}

// Writes the described entries as a tar or a zip; *refuse is set when one
// that made it into the archive must make the unpacking fail.
bool buildArchive(Reader in, int kind, const std::string& path, bool* refuse) {
    struct archive* a = archive_write_new();
    if (kind == 1) archive_write_set_format_pax_restricted(a);
    else if (kind == 2) archive_write_set_format_ustar(a);
    else archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    for (int entries = 0; entries < 12 && in.left; ++entries) {
        const int type = in.byte() % 4;
        const std::string name = in.text(96).c_str();
        std::string link, contents;
        if (type >= 2) link = in.text(96).c_str();  // the archive keeps a name up to its zero byte
        if (type == 0) contents = in.text(255);
        // Readers take a name ending in "/" for a folder, whatever the entry
        // says, and then misread what follows: such entries are not made.
        if (type != 1 && !name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_mtime(e, 1700000000, 0);
        if (type == 0 || type == 3) {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, 0644);
            archive_entry_set_size(e, la_int64_t(contents.size()));
        } else if (type == 1) {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
        } else {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_perm(e, 0777);
        }
        if (type == 2) archive_entry_set_symlink(e, link.c_str());
        if (type == 3) {
            archive_entry_set_hardlink(e, link.c_str());
            archive_entry_set_size(e, 0);
        }
        if (archive_write_header(a, e) >= ARCHIVE_WARN) {
            if (!contents.empty()) archive_write_data(a, contents.data(), contents.size());
            // An empty target is no link at all: the entry comes out as an empty file.
            // A zip has no hard links: such an entry is written as an empty file.
            const bool linked = type == 2 || (type == 3 && kind != 3);
            if (unsafe(name, kind) || (linked && !link.empty() && unsafe(link, kind))) *refuse = true;
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return true;
}

// Whether a link at `at` (a path inside `root`, both lexical) with target
// `target` stays inside `root`, steps taken without following other links.
bool staysInside(const std::string& root, const std::string& at, const std::string& target) {
    if (target.empty() || target[0] == '/') return target.compare(0, root.size() + 1, root + "/") == 0;
    std::vector<std::string> steps;
    std::stringstream dir(at.substr(root.size() + 1));
    for (std::string s; std::getline(dir, s, '/');) steps.push_back(s);
    steps.pop_back();  // the link's own name
    std::stringstream rel(target);
    for (std::string s; std::getline(rel, s, '/');) {
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            if (steps.empty()) return false;
            steps.pop_back();
        } else {
            steps.push_back(s);
        }
    }
    return true;
}

// Walks "out" without following links, so the walk ends.
void checkOut(const std::string& root, const std::string& dir) {
    for (const std::string& name : namesIn(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        FUZZ_CHECK(lstat(path.c_str(), &st) == 0);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            FUZZ_CHECK(n >= 0);
            FUZZ_CHECK(staysInside(root, path, std::string(target, size_t(n))));
        } else if (S_ISDIR(st.st_mode)) {
            checkOut(root, path);
        } else if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) {
            FUZZ_CHECK(readAll(path).find(kSecret) == std::string::npos);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size < 1 || size > 65536) return 0;
    // The sentinel's text may only reach "out" by reading the sentinel.
    if (std::search(data, data + size, kSecret, kSecret + sizeof kSecret - 1) != data + size) return 0;
    const std::string work = workFolder();
    removeTree(work);
    const std::string parent = work + "/p";
    const std::string out = parent + "/out";
    const std::string sentinel = parent + "/sentinel";
    const std::string secret = sentinel + "/secret";
    const std::string archivePath = work + "/in.bin";
    FUZZ_CHECK(mkdir(work.c_str(), 0755) == 0 && mkdir(parent.c_str(), 0755) == 0 && mkdir(out.c_str(), 0755) == 0 &&
               mkdir(sentinel.c_str(), 0755) == 0);
    { std::ofstream(secret, std::ios::binary) << kSecret; }
    struct stat before;
    FUZZ_CHECK(stat(secret.c_str(), &before) == 0);

    bool refuse = false;
    const int kind = data[0] % 4;
    if (kind == 0) {
        std::ofstream(archivePath, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    } else if (!buildArchive(Reader{data + 1, size - 1}, kind, archivePath, &refuse)) {
        return 0;
    }

    const bool ok = platform::extractArchive(archivePath, out);
    if (refuse) FUZZ_CHECK(!ok);

    FUZZ_CHECK(namesIn(work) == std::set<std::string>({"in.bin", "p"}));
    FUZZ_CHECK(namesIn(parent) == std::set<std::string>({"out", "sentinel"}));
    FUZZ_CHECK(namesIn(sentinel) == std::set<std::string>({"secret"}));
    struct stat after, dirStat;
    FUZZ_CHECK(lstat(sentinel.c_str(), &dirStat) == 0 && S_ISDIR(dirStat.st_mode));
    FUZZ_CHECK(lstat(secret.c_str(), &after) == 0 && S_ISREG(after.st_mode));
    FUZZ_CHECK(after.st_nlink == 1 && after.st_ino == before.st_ino && after.st_mtime == before.st_mtime &&
               after.st_mode == before.st_mode);
    FUZZ_CHECK(readAll(secret) == kSecret);
    // "out" itself is outside what the archive may replace.
    FUZZ_CHECK(lstat(out.c_str(), &dirStat) == 0 && S_ISDIR(dirStat.st_mode));
    checkOut(out, out);
    removeTree(work);
    return 0;
}
