#pragma once

#include <string>

namespace kapp::version {

// True when `signaturePath` holds a signature of the content of `filePath`
// made with SHA-256 by the private half of `publicKeyPem` (the form
// `openssl dgst -sha256 -sign key.pem -out f.sig f` writes). False for a
// missing or empty key, file or signature, and for any mismatch. The file is
// read in blocks, so its size does not matter.
bool verifyDetachedSignature(const std::string& filePath, const std::string& signaturePath,
                             const std::string& publicKeyPem);

}  // namespace kapp::version
