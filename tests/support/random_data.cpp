/*
 * Makes repeatable random byte strings, writes them as hex lines and splits text back into lines.
 */
#include "tests/support/random_data.h"

#include <random>

namespace halvo::test {

std::vector<std::string> randomBuffers(uint32_t seed, size_t count, size_t maxLength) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // With maxLength 100, buffers 0 to 69 get their index as length and later ones a drawn
        // length; with maxLength 3, drawing starts at buffer 4.
        const size_t n = i <= maxLength && i < 70 ? i : length(rng);
        std::string b(n, '\0');
        for (auto& c : b) c = char(byte(rng));
        out.push_back(std::move(b));
    }
    return out;
}

std::string hexLines(const std::vector<std::string>& buffers) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const auto& b : buffers) {
        // Unsigned, so that bytes from 0x80 up do not turn into negative digit indexes.
        for (unsigned char c : b) {
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 15]);
        }
        out.push_back('\n');
    }
    return out;
}

std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // A final line needs no newline: "a\nb" and "a\nb\n" both give two lines, while "a\n\nb"
        // keeps its empty middle one.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace halvo::test
