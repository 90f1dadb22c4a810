#pragma once

#include <random>
#include <string>

namespace halvo::test::transfer {

// `body` with one to six random edits (a character replaced, up to eight
// erased, or one inserted), drawn from JSON's own characters so that the
// result stays close to a reply a reader might really meet.
inline std::string mutateJsonText(std::string body, std::mt19937& random) {
    static const char alphabet[] = "{}[]\":,0123456789abcdefxyz -.\\ntrufalse";
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !body.empty(); ++e) {
        const size_t at = random() % body.size();
        switch (random() % 3) {
        case 0: body[at] = alphabet[random() % (sizeof alphabet - 1)]; break;
        case 1: body.erase(at, 1 + random() % 8); break;
        default: body.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]); break;
        }
    }
    return body;
}

}  // namespace halvo::test::transfer
