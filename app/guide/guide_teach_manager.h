#pragma once

#include <memory>
#include <mutex>

#include "app/guide/guide_db_delegate.h"

// The cache of the feature guides' taught flags, filled once at start-up
// from its delegate (setDelegate, then loadAll) before any page asks.
//
// Threads: the GUI thread; one mutex guards the delegate and the flags, so
// a page's worker reading a flag is safe as well.
class GuideTeachManager {
public:
    static GuideTeachManager& instance();

    void setDelegate(std::shared_ptr<GuideDBDelegate> delegate);
    // Reads the five flags from the delegate; without one they stay as they are.
    void loadAll();

    bool fishEyeTeach() const;
    bool btnSyncTeach() const;
    bool customLayoutTeach() const;
    bool customLayoutTip() const;
    bool dragTimelineTeach() const;

    // Sets the cached flag; it reaches the store only when `store`.
    void setFishEyeTeach(bool taught, bool store);
    void setBtnSyncTeach(bool taught, bool store);
    // Write the flag through the delegate, then cache it.
    void setCustomLayoutTeach(bool taught);
    void setCustomLayoutTip(bool taught);
    void setDragTimelineTeach(bool taught);

private:
    GuideTeachManager() = default;

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::shared_ptr<GuideDBDelegate> delegate_;
    bool fishEyeTeach_ = false;
    bool btnSyncTeach_ = false;
    bool customLayoutTeach_ = false;
    bool customLayoutTip_ = false;
    bool dragTimelineTeach_ = false;
};
