// libFuzzer entry for the reader of the stored bubble settings (built by
// run_fuzzers.sh with clang, ASan and UBSan): the text the message
// settings page keeps in the configuration file, as an edit may leave it.
// The input's first line is the message's type sign, the rest the text.
// A text answers the same every time, and a text that matches a sign
// matches the empty sign (any sign at all).

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "app/main_window/halvo_window_services.h"
#include "tests/support/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halvo::fuzz::quietLog();
    if (size > 65536) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int lineEnd = input.indexOf('\n');
    const QString sign = QString::fromUtf8(lineEnd < 0 ? QByteArray() : input.left(lineEnd));
    const QString text = QString::fromUtf8(lineEnd < 0 ? input : input.mid(lineEnd + 1));

    const bool matches = bubbleRemindMatches(text, sign);
    FUZZ_CHECK(bubbleRemindMatches(text, sign) == matches);
    if (matches) FUZZ_CHECK(bubbleRemindMatches(text, QString()));
    return 0;
}
