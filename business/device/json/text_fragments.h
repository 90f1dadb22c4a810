#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>
#include <vector>

namespace kbusiness::device::json {

// A text held in several pieces (the fragments of a body as the transport
// received them), read front to back without joining them.
class TextFragments {
public:
    explicit TextFragments(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

    // Forward iterator over the bytes of all pieces in order.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;
        Iterator(const std::vector<std::string_view>* pieces, size_t piece) : pieces_(pieces), piece_(piece) {
            skipEmpty();
        }
        reference operator*() const { return (*pieces_)[piece_][offset_]; }
        Iterator& operator++() {
            if (++offset_ == (*pieces_)[piece_].size()) {
                offset_ = 0;
                ++piece_;
                skipEmpty();
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& o) const { return piece_ == o.piece_ && offset_ == o.offset_; }
        bool operator!=(const Iterator& o) const { return !(*this == o); }

    private:
        void skipEmpty() {
            while (piece_ < pieces_->size() && (*pieces_)[piece_].empty()) ++piece_;
        }
        const std::vector<std::string_view>* pieces_ = nullptr;
        size_t piece_ = 0;
        size_t offset_ = 0;
    };

    Iterator begin() const { return Iterator(&pieces_, 0); }
    Iterator end() const { return Iterator(&pieces_, pieces_.size()); }

private:
    std::vector<std::string_view> pieces_;
};

}  // namespace kbusiness::device::json
