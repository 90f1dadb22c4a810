#pragma once

#include <QApplication>

#include <functional>
#include <vector>

#include "bench/support/ratio_main.h"

namespace halvo::bench {

// runRatioMain for benchmarks that build widgets: an application on Qt's
// offscreen screen unless QT_QPA_PLATFORM names another, so that a run
// needs no display and draws nothing a person would see.
inline int runOffscreenRatioMain(int argc, char** argv, const std::vector<RatioPair>& pairs,
                                 const std::function<void(double ours, double anchor)>& describe = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runRatioMain(argc, argv, pairs, describe);
}

}  // namespace halvo::bench
