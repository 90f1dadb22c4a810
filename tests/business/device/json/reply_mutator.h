#pragma once

// Random mutations of device replies for the reader fuzz runs: text
// mutations (byte flips, deletions, tokens, duplicated ranges, spliced
// replies, deep nesting, digits made texts) and structure mutations that
// keep the text JSON but put values of every kind at random places.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "business/device/json/dump.h"

namespace replyfuzz {

using kbusiness::device::json::Json;

// What the mutations insert: whole replies to splice in, member names for
// the objects they make, and numbered names ("chn_info_" + a number) for
// the members they add.
struct Vocabulary {
    std::vector<std::string> splices;
    std::vector<std::string> names;
    std::string numbered = "chn_info_";
};

inline const char* const kTokens[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "-0", "1e999",
                                      "18446744073709551616", "\"chn_info_9\"", "\"chn2_main\"", "\\u0000", "\\ud800",
                                      "\xff", "\xc3", "0.5", "-2147483649", "\"error_code\":\"x\"",
                                      "{\"chn_info_1\":{}}"};

inline std::string mutate(std::mt19937& rng, std::string text, const Vocabulary& words) {
    auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    const int steps = 1 + int(rng() % 6);
    for (int s = 0; s < steps; ++s) {
        const size_t at = pick(text.size() + 1);
        switch (rng() % 7) {
            case 0:  // flip a byte
                if (!text.empty()) text[pick(text.size())] = char(rng());
                break;
            case 1:  // delete a range
                if (!text.empty()) text.erase(pick(text.size()), 1 + pick(8));
                break;
            case 2:  // insert a token
                text.insert(at, kTokens[pick(std::size(kTokens))]);
                break;
            case 3: {  // duplicate a range
                if (text.empty()) break;
                const size_t from = pick(text.size());
                text.insert(at, text.substr(from, 1 + pick(32)));
                break;
            }
            case 4:  // splice another reply in
                if (!words.splices.empty()) text.insert(at, words.splices[pick(words.splices.size())]);
                break;
            case 5:  // deep nesting
                text.insert(at, std::string(1 + pick(100), rng() % 2 ? '[' : '{'));
                break;
            default:  // replace a digit run by a text
                for (size_t i = at; i < text.size(); ++i)
                    if (text[i] >= '0' && text[i] <= '9') {
                        text.replace(i, 1, "\"7\"");
                        break;
                    }
                break;
        }
    }
    if (text.size() > 8192) text.resize(8192);
    return text;
}

// A random JSON value of a few kinds, shallow.
inline Json randomValue(std::mt19937& rng, int depth, const Vocabulary& words) {
    switch (rng() % (depth > 2 ? 6 : 8)) {
        case 0: return nullptr;
        case 1: return rng() % 2 == 0;
        case 2: return int64_t(int32_t(rng())) * ((rng() % 3) ? 1 : 4294967296LL);
        case 3: return double(int32_t(rng())) / 7.0;
        case 4:
            return std::string(kTokens[rng() % std::size(kTokens)] + 0, 1) + words.numbered + std::to_string(rng() % 20);
        case 5: return uint64_t(rng()) << 33;
        case 6: {
            Json a = Json::array();
            for (int i = int(rng() % 4); i > 0; --i) a.push_back(randomValue(rng, depth + 1, words));
            return a;
        }
        default: {
            Json o = Json::object();
            if (words.names.empty()) return o;
            for (int i = int(rng() % 4); i > 0; --i)
                o[words.names[rng() % words.names.size()]] = randomValue(rng, depth + 1, words);
            return o;
        }
    }
}

// Keeps the text JSON but changes what it holds: replaces or adds values
// of random kinds at random places, so the readers meet every wrong type.
inline std::string mutateStructure(std::mt19937& rng, const std::string& seedText, const Vocabulary& words) {
    Json doc = Json::parse(seedText);
    for (int steps = 1 + int(rng() % 4); steps > 0; --steps) {
        Json* at = &doc;
        for (int depth = 0; depth < 6 && (at->is_object() || at->is_array()) && !at->empty() && rng() % 3; ++depth) {
            auto it = at->begin();
            std::advance(it, rng() % at->size());
            at = &*it;
        }
        if (at->is_object() && rng() % 2) {
            (*at)[words.numbered + std::to_string(rng() % 3)] = randomValue(rng, 0, words);
        } else {
            *at = randomValue(rng, 0, words);
        }
    }
    return kbusiness::device::json::dumpCompact(doc);
}

}  // namespace replyfuzz
