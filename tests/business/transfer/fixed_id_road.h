#pragma once

#include "business/transfer/download_dev_video_delegate.h"

namespace halvo::test {

// The product's stream-address road without an address delegate: the
// item's parameters, the target (or what an interrupted run left), the
// fixed client id "0", then the recording. The device's stream comes from
// the data-source factory the test sets.
class FixedIdRoad : public kbusiness::transfer::DownloadDevVideoDelegate {
public:
    int openSource() override {
        const int copied = copyParams();
        if (copied != 0) return copied;
        prepareTarget();
        const int opened = openDeviceSource("0");
        return opened != 0 ? opened : startRecording();
    }
};

}  // namespace halvo::test
