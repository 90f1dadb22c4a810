#pragma once

// The anchor of the record-reading benchmarks: the JSON library parsing the
// same reply text into its own document, and nothing more.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace halvo::bench {

template <typename Json>
void parseWithJsonLibrary(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        Json doc = Json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

}  // namespace halvo::bench
