#pragma once

// Where the taught flags of the feature guides are kept. A getter is true
// when the feature has already been taught.
class GuideDBDelegate {
public:
    virtual ~GuideDBDelegate() = default;
    virtual bool getFishEyeTeach() = 0;
    virtual void setFishEyeTeach(bool taught) = 0;
    virtual bool getBtnSyncTeach() = 0;
    virtual void setBtnSyncTeach(bool taught) = 0;
    virtual bool getCustomLayoutTeach() = 0;
    virtual void setCustomLayoutTeach(bool taught) = 0;
    virtual bool getCustomLayoutTip() = 0;
    virtual void setCustomLayoutTip(bool taught) = 0;
    virtual bool getDragTimelineTeach() = 0;
    virtual void setDragTimelineTeach(bool taught) = 0;
};
