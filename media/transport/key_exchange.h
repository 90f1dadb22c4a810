#pragma once

#include <string>

namespace kmedia::transport {

// The items of a device's "Key-Exchange" value, from which both sides derive
// the AES key and IV of media encryption; a missing item is empty.
struct KeyExchangeValues {
    std::string cipher;
    std::string username;
    std::string padding;
    std::string algorithm;
    std::string nonce;
};

// Items are name=value or name="value", separated by spaces, in any order;
// the first occurrence of "name=" anywhere counts. False when a value is
// longer than 63 characters (the exchange then fails).
bool readKeyExchange(const std::string& text, KeyExchangeValues* out);

// MD5 of the texts joined by ":" (no terminating zero); 16 bytes.
void md5Joined(const std::string& a, const std::string& b, unsigned char out[16]);

}  // namespace kmedia::transport
