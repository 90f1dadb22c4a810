#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace knet::gateway {

// JSON that comes from outside (devices, clouds, servers) is parsed with a
// bound on its nesting. The JSON library parses without recursion, but
// copying, comparing and writing a value out (`dump`) recurse once per
// level, so a reply nested a hundred thousand deep would overflow the stack
// the first time anything touches it. Replies nest a handful of levels;
// anything deeper is refused like text that is not JSON.
constexpr size_t kMaxJsonDepth = 64;

// Wraps a SAX handler of the JSON library: refuses the document (the parse
// ends, false) when an array or object would open at a depth past `maxDepth`,
// and hands every other event to `inner`. Every parser of outside JSON goes
// through it, so all of them share one bound.
template <class Handler>
class DepthBoundedSax {
public:
    using number_integer_t = typename Handler::number_integer_t;
    using number_unsigned_t = typename Handler::number_unsigned_t;
    using number_float_t = typename Handler::number_float_t;
    using string_t = typename Handler::string_t;
    using binary_t = typename Handler::binary_t;

    explicit DepthBoundedSax(Handler& inner, size_t maxDepth = kMaxJsonDepth)
        : inner_(inner), maxDepth_(maxDepth) {}

    bool null() { return inner_.null(); }
    bool boolean(bool v) { return inner_.boolean(v); }
    bool number_integer(number_integer_t v) { return inner_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return inner_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& text) { return inner_.number_float(v, text); }
    bool string(string_t& v) { return inner_.string(v); }
    bool binary(binary_t& v) { return inner_.binary(v); }
    bool key(string_t& name) { return inner_.key(name); }

    bool start_object(std::size_t size) { return open() && inner_.start_object(size); }
    bool start_array(std::size_t size) { return open() && inner_.start_array(size); }
    bool end_object() {
        --depth_;
        return inner_.end_object();
    }
    bool end_array() {
        --depth_;
        return inner_.end_array();
    }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return inner_.parse_error(position, token, e);
    }

private:
    bool open() { return ++depth_ <= maxDepth_; }

    Handler& inner_;
    size_t maxDepth_;
    size_t depth_ = 0;
};

// Parses one JSON document (standard JSON: no comments, nothing but white
// space after the value) of at most `maxDepth` nested arrays and objects.
// Returns a discarded value (is_discarded()) for text that is not JSON or
// nests deeper; never throws. For nlohmann::json and nlohmann::ordered_json.
template <class BasicJson = nlohmann::json>
BasicJson parseBoundedJson(std::string_view text, size_t maxDepth = kMaxJsonDepth) {
    BasicJson root;
    nlohmann::detail::json_sax_dom_parser<BasicJson> builder(root, false);
    DepthBoundedSax<decltype(builder)> bounded(builder, maxDepth);
    if (!BasicJson::sax_parse(text.data(), text.data() + text.size(), &bounded,
                              BasicJson::input_format_t::json, true, false)) {
        return BasicJson(BasicJson::value_t::discarded);
    }
    return root;
}

}  // namespace knet::gateway
