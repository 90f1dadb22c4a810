#include "app/guide/guide_teach_manager.h"

GuideTeachManager& GuideTeachManager::instance() {
    static GuideTeachManager manager;
    return manager;
}

void GuideTeachManager::setDelegate(std::shared_ptr<GuideDBDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

void GuideTeachManager::loadAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!delegate_) return;
    fishEyeTeach_ = delegate_->getFishEyeTeach();
    btnSyncTeach_ = delegate_->getBtnSyncTeach();
    customLayoutTeach_ = delegate_->getCustomLayoutTeach();
    customLayoutTip_ = delegate_->getCustomLayoutTip();
    dragTimelineTeach_ = delegate_->getDragTimelineTeach();
}

bool GuideTeachManager::fishEyeTeach() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fishEyeTeach_;
}
bool GuideTeachManager::btnSyncTeach() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return btnSyncTeach_;
}
bool GuideTeachManager::customLayoutTeach() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return customLayoutTeach_;
}
bool GuideTeachManager::customLayoutTip() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return customLayoutTip_;
}
bool GuideTeachManager::dragTimelineTeach() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dragTimelineTeach_;
}

void GuideTeachManager::setFishEyeTeach(bool taught, bool store) {
    std::lock_guard<std::mutex> lock(mutex_);
    fishEyeTeach_ = taught;
    if (store && delegate_) delegate_->setFishEyeTeach(taught);
}

void GuideTeachManager::setBtnSyncTeach(bool taught, bool store) {
    std::lock_guard<std::mutex> lock(mutex_);
    btnSyncTeach_ = taught;
    if (store && delegate_) delegate_->setBtnSyncTeach(taught);
}

void GuideTeachManager::setCustomLayoutTeach(bool taught) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (delegate_) delegate_->setCustomLayoutTeach(taught);
    customLayoutTeach_ = taught;
}

void GuideTeachManager::setCustomLayoutTip(bool taught) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (delegate_) delegate_->setCustomLayoutTip(taught);
    customLayoutTip_ = taught;
}

void GuideTeachManager::setDragTimelineTeach(bool taught) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (delegate_) delegate_->setDragTimelineTeach(taught);
    dragTimelineTeach_ = taught;
}
