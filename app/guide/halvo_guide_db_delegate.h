#pragma once

#include "app/guide/guide_db_delegate.h"

// The taught flags in the configuration store, each under the key of its
// name ("FishEyeTeach", ...); only a stored 1 counts as taught.
class HalvoGuideDBDelegate : public GuideDBDelegate {
public:
    bool getFishEyeTeach() override;
    void setFishEyeTeach(bool taught) override;
    bool getBtnSyncTeach() override;
    void setBtnSyncTeach(bool taught) override;
    bool getCustomLayoutTeach() override;
    void setCustomLayoutTeach(bool taught) override;
    bool getCustomLayoutTip() override;
    void setCustomLayoutTip(bool taught) override;
    bool getDragTimelineTeach() override;
    void setDragTimelineTeach(bool taught) override;
};
