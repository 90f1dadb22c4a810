// libFuzzer entry for the readers of stored registry values (built by
// run_fuzzers.sh with clang, ASan and UBSan). A first byte of 0 makes the
// rest a value file as another program may have left it: each reader
// accepts exactly a whole value of its own type and otherwise leaves its
// output alone. Any other first byte makes the rest a key path, a name
// and a text, one a line, written through the store: a refused path
// writes nothing anywhere, an accepted one reads back what was written
// and is gone after its deletion.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/registry.h"
#include "tests/support/fuzz/fuzz_check.h"

namespace {

using platform::RegistryHive;

const char kKey[] = "SOFTWARE\\Quorvex\\HalvoClient";
const char kName[] = "Value";

// The store's root, a folder of its own under TMPDIR (the run script
// removes it).
const std::string& root() {
    static const std::string folder = [] {
        std::string f = halvo::fuzz::processTempPath("registry_fuzz") + ".XXXXXX";
        if (!mkdtemp(f.data())) std::abort();
        platform::setRegistryRoot(RegistryHive::CurrentUser, f + "/registry");
        return f;
    }();
    return folder;
}

bool plain(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
           part.find('\0') == std::string::npos;
}

// Whether the store must take this key path and name.
bool acceptable(const std::string& subKey, const std::string& name) {
    size_t start = 0;
    for (;;) {
        const size_t end = subKey.find('\\', start);
        if (!plain(subKey.substr(start, end == std::string::npos ? end : end - start))) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const std::string file = name.empty() ? "@" : name;
    return plain(file) && file[0] != '.';
}

// The names directly inside `folder`.
size_t entries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    size_t n = 0;
    while (dirent* e = readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(dir);
    return n;
}

void storedFile(const std::string& content) {
    const std::string folder = root() + "/registry/SOFTWARE/Quorvex/HalvoClient";
    static const bool made = platform::writeRegistryDword(RegistryHive::CurrentUser, kKey, kName, 1);
    FUZZ_CHECK(made);
    halvo::fuzz::writeWholeFile(folder + "/" + kName, reinterpret_cast<const uint8_t*>(content.data()),
                                content.size());

    const std::string dwordTag = "dword:";
    std::string digits = content.compare(0, dwordTag.size(), dwordTag) == 0 ? content.substr(dwordTag.size()) : "";
    bool dwordValid = !digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string::npos &&
                      std::stoull(digits) <= UINT32_MAX;
    uint32_t number = 0xdeadbeef;
    const bool dwordRead = platform::readRegistryDword(RegistryHive::CurrentUser, kKey, kName, &number);
    FUZZ_CHECK(dwordRead == dwordValid);
    FUZZ_CHECK(dwordRead ? number == std::stoull(digits) : number == 0xdeadbeef);

    const std::string stringTag = "sz:";
    const bool stringValid = content.size() > stringTag.size() && content.compare(0, stringTag.size(), stringTag) == 0;
    std::string text = "untouched";
    const bool stringRead = platform::readRegistryString(RegistryHive::CurrentUser, kKey, kName, &text);
    FUZZ_CHECK(stringRead == stringValid);
    FUZZ_CHECK(stringRead ? text == content.substr(stringTag.size()) : text == "untouched");
    if (stringRead) {
        // What was read writes back to the same file.
        FUZZ_CHECK(platform::writeRegistryString(RegistryHive::CurrentUser, kKey, kName, text));
        std::string again;
        FUZZ_CHECK(platform::readRegistryString(RegistryHive::CurrentUser, kKey, kName, &again) && again == text);
    }
    // Nothing but the value in its folder: no temporary file left behind.
    FUZZ_CHECK(entries(folder) == 1);
}

void storedThroughStore(const std::string& input) {
    const size_t keyEnd = input.find('\n');
    const size_t nameEnd = keyEnd == std::string::npos ? keyEnd : input.find('\n', keyEnd + 1);
    if (nameEnd == std::string::npos) return;
    const std::string subKey = input.substr(0, keyEnd);
    const std::string name = input.substr(keyEnd + 1, nameEnd - keyEnd - 1);
    const std::string value = input.substr(nameEnd + 1);
    const bool ok = acceptable(subKey, name);
    const bool wrote = platform::writeRegistryString(RegistryHive::CurrentUser, subKey, name, value);
    // An accepted path may still be refused by the file system (a name
    // longer than it takes).
    FUZZ_CHECK(ok || !wrote);
    // Nothing lands beside the store's own folder.
    FUZZ_CHECK(entries(root()) <= 1);
    std::string read = "untouched";
    const bool readBack = platform::readRegistryString(RegistryHive::CurrentUser, subKey, name, &read);
    if (wrote && !value.empty()) FUZZ_CHECK(readBack && read == value);
    if (!readBack) FUZZ_CHECK(read == "untouched");
    if (wrote) {
        FUZZ_CHECK(platform::deleteRegistryValue(RegistryHive::CurrentUser, subKey, name));
        FUZZ_CHECK(!platform::readRegistryString(RegistryHive::CurrentUser, subKey, name, &read));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size == 0 || size > 4096) return 0;
    root();
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 0)
        storedFile(rest);
    else
        storedThroughStore(rest);
    return 0;
}
