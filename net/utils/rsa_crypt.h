#pragma once

#include <string>

namespace knet::utils {

// RSA with keys given as text: a complete PEM block (SubjectPublicKeyInfo for
// public keys, PKCS#8 for private keys) or the bare Base64 body of one.
// Failures are reported on standard output (never with key material) and as
// -1 or an empty string; nothing is stored between calls and every function
// may run on any thread.

// Largest plaintext of rsaPublicEncrypt, one PKCS#1 v1.5 block of a 1024-bit key.
constexpr int kRsaMaxPlainText = 117;
// Longest Base64 cipher text of rsaPrivateDecrypt (one 1024-bit block, 172
// characters, and one to spare).
constexpr int kRsaMaxCipherText = 173;
// The key texts, wrapped form and terminating zero included, must fit these.
constexpr int kRsaPrivateKeyTextSize = 1024;
constexpr int kRsaPublicKeyTextSize = 512;

// Writes the PEM header line of the public or private form, `key` in lines of
// 64 characters each ending in "\n", and the footer line into `dest`, zero
// terminated. False for null input, or when the result and its terminating
// zero do not fit `destSize` (then `dest` holds an empty text).
bool wrapPemKey(bool isPublic, const char* key, int destSize, char* dest);

// Decrypts one Base64 PKCS#1 v1.5 block of `cipherLength` characters with the
// private key. `outSize` must be at least 117. Returns the plaintext length
// (the plaintext is zero terminated when there is room), or -1.
int rsaPrivateDecrypt(const char* privateKey, const char* cipherText, int cipherLength, char* out,
                      int outSize);

// Encrypts 1 to 117 bytes with the public key (PKCS#1 v1.5) and writes the
// block's Base64 text, one line and zero terminated, into `out`. `outSize`
// must be at least 173 and hold the Base64 of one block of the key and its
// terminating zero (345 for a 2048-bit key). Returns the Base64 length, or -1.
int rsaPublicEncrypt(const char* publicKey, const char* plainText, int length, char* out,
                     int outSize);

// Recovers the data of consecutive PKCS#1 v1.5 blocks made with the private
// key (signature form), given as one Base64 text, and joins them. The walk
// ends at the first block that fails, and at a trailing part shorter than a
// block. An empty text or key gives `base64Text` back; other failures give "".
std::string rsaPublicDecryptBlocks(const std::string& publicKey, const std::string& base64Text);

// Encrypts `plainText` with the public key in chunks of (key size - 42) bytes
// with OAEP (SHA-1) padding, and returns the blocks as one Base64 text without
// line breaks. An empty text or key gives `plainText` back; "" on failure,
// also when any one block fails.
std::string rsaPublicEncryptBlocks(const std::string& publicKey, const std::string& plainText);

}  // namespace knet::utils
