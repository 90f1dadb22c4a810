#pragma once

// A multiplexer's status listener for tests that read what it wrote, not
// what it reported.

#include "media/player/mux.h"

namespace halvo::test {

struct QuietMuxListener : kmedia::player::Mux::StatusListener {
    void onMuxProgress(int64_t, int64_t) override {}
    void onMuxSplitRequest() override {}
    void onMuxFinished(int32_t) override {}
};

}  // namespace halvo::test
