#include "app/guide/halvo_guide_db_delegate.h"

#include "app/halvo_app_config_manager.h"

namespace {
HalvoAppConfigManager& store() { return HalvoAppConfigManager::instance(); }
}  // namespace

bool HalvoGuideDBDelegate::getFishEyeTeach() { return store().fishEyeTeach() == 1; }
void HalvoGuideDBDelegate::setFishEyeTeach(bool taught) { store().setFishEyeTeach(taught ? 1 : 0); }
bool HalvoGuideDBDelegate::getBtnSyncTeach() { return store().btnSyncTeach() == 1; }
void HalvoGuideDBDelegate::setBtnSyncTeach(bool taught) { store().setBtnSyncTeach(taught ? 1 : 0); }
bool HalvoGuideDBDelegate::getCustomLayoutTeach() { return store().customLayoutTeach() == 1; }
void HalvoGuideDBDelegate::setCustomLayoutTeach(bool taught) { store().setCustomLayoutTeach(taught ? 1 : 0); }
bool HalvoGuideDBDelegate::getCustomLayoutTip() { return store().customLayoutTip() == 1; }
void HalvoGuideDBDelegate::setCustomLayoutTip(bool taught) { store().setCustomLayoutTip(taught ? 1 : 0); }
bool HalvoGuideDBDelegate::getDragTimelineTeach() { return store().dragTimelineTeach() == 1; }
void HalvoGuideDBDelegate::setDragTimelineTeach(bool taught) { store().setDragTimelineTeach(taught ? 1 : 0); }
