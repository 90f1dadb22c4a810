// Qt's headers come first here on purpose, with Qt's keywords on as the
// tests have them: no header of the lower layers may use a name the
// keywords take ("signals", "slots", "emit"), or a page that includes Qt
// first does not compile.
#include <QObject>
#include <QWidget>

#include "business/device/json/one_pass_read.h"
#include "media/avprocess/processor.h"
#include "media/codec/rtp_mux.h"
#include "media/codec/ts_mux.h"
#include "media/player/player.h"
#include "ui/widgets/lum_loading_base_widget.h"
#include "util/threads/semaphore.h"

#include <gtest/gtest.h>

namespace {

TEST(QtFirstIncludes, TheLowerLayersCompileAfterQtsKeywords) {
    // A notification still counts under the name that replaced "signals".
    kutil::threads::Semaphore semaphore;
    const uint64_t before = semaphore.signalCount();
    semaphore.notifyOne();
    EXPECT_EQ(semaphore.signalCount(), before + 1);
}

}  // namespace
