#pragma once

namespace kutil::container {

// A walk over a container's elements, handed out by the container. The
// element type T is what the walk yields (the concrete iterator's `next`
// returns it); the interface itself answers as an empty walk.
template <typename T>
class Iterator {
public:
    virtual ~Iterator() = default;

    virtual bool hasNext() { return false; }
    // Removes the element the walk last returned.
    virtual void remove() {}
    // Starts the walk again from its first element.
    virtual void reset() {}
};

}  // namespace kutil::container
