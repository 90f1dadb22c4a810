// The shared test header is compiled as part of a target, and a target
// needs a source: this one is empty on purpose.
