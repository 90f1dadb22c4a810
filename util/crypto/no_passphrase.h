#pragma once

namespace kutil::crypto {

// The passphrase callback for OpenSSL's PEM readers where the text (a key
// or certificate from settings, files or a device) is never behind a
// passphrase. It refuses at once: with OpenSSL's own callback a block whose
// headers say it is encrypted would have it ask on the terminal, or read
// standard input, and wait.
inline int noPassphrase(char*, int, int, void*) { return -1; }

}  // namespace kutil::crypto
