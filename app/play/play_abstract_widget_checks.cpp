// The device checks a window passes before it may play: the password of a
// device whose media is encrypted, its media-encryption state, and the
// wake-up of a battery camera.

#include <QPointer>

#include <algorithm>
#include <mutex>

#include "app/account/halvo_account_manager.h"
#include "app/halvo_app_config_manager.h"
#include "ui/deviceSetting/low_power_manager.h"
#include "app/play/play_abstract_widget.h"
#include "app/play/play_string_constant.h"
#include "app/registry/halvo_connect_helper.h"
#include "app/registry/service_registry.h"
#include "app/video/video_cell_status.h"
#include "business/device/user_dev_comm.h"
#include "business/halvo/create_smb_device_request.h"
#include "business/halvo/halvo_device_info_loader.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/monitor_points.h"
#include "ui/deviceSetting/lum_enter_password_dialog.h"
#include "ui/deviceSetting/reset_password_by_veri_code_dialog.h"
#include "ui/widgets/ui_task_provider.h"
// Last: see the header.
#include "app/play/video_page_include.h"

namespace hb = kbusiness::HalvoBusiness;

namespace {

// Device answers the checks turn into cell states.
constexpr int kMediaEncryptedNotAuthenticated = -601232;
constexpr int kPasswordWrong = -40401;

// The action of applyToDeviceWindows that shows the encrypted state.
constexpr int kShowEncrypted = CellStatePasswordRequired;

constexpr int kLoadForPlay = 1;

// The checks' way to a device; guarded by factoryMutex.
std::mutex factoryMutex;
PlayAbstractWidget::DeviceRequestFactory requestFactory;

std::shared_ptr<kbusiness::device::DeviceRequest> requestFor(const std::shared_ptr<hb::HalvoDeviceInfo>& device) {
    PlayAbstractWidget::DeviceRequestFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        factory = requestFactory;
    }
    if (factory) return factory(device);
    return hb::createSMBDeviceRequest(device, false, -1);
}

// The device's monitor point, under the registry's lock.
bool monitorPointOf(const std::string& devId, hb::deviceList::MonitorInfo& out) {
    auto& registry = ServiceRegistry::instance();
    const auto points = registry.monitorPoints();
    if (!points) return false;
    std::shared_lock<std::shared_mutex> lock(registry.monitorPointsMutex());
    return points->findMonitorPoint(devId, out);
}

}  // namespace

void PlayAbstractWidget::setDeviceRequestFactory(DeviceRequestFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    requestFactory = std::move(factory);
}

void PlayAbstractWidget::connectDeviceChecks() {
    HalvoConnectHelper* helper = &ServiceRegistry::instance().connectHelper();
    connect(&LowPowerManager::instance(), &LowPowerManager::signalLowPowerWakeUp, this,
            &PlayAbstractWidget::slotLowPowerWakeUp);
    connect(&LowPowerManager::instance(), &LowPowerManager::signalWakeUpTimeoutKnown, this,
            &PlayAbstractWidget::slotWakeUpTimeoutKnown);
    connect(helper, &HalvoConnectHelper::signalLoadDeviceInfoForPlay, this, &PlayAbstractWidget::slotLoadDeviceInfo,
            Qt::UniqueConnection);
    connect(helper, &HalvoConnectHelper::signalCheckDeviceAuthStatus, this,
            &PlayAbstractWidget::slotCheckDeviceAuthStatus, Qt::UniqueConnection);
    connect(helper, &HalvoConnectHelper::signalGetEncryptStatusFinished, this,
            &PlayAbstractWidget::slotGetEncryptStatus, Qt::UniqueConnection);
}

QString PlayAbstractWidget::deviceShownName(const std::string& devId) const {
    hb::deviceList::MonitorInfo point;
    if (monitorPointOf(devId, point) && !point.deviceName.empty()) return QString::fromStdString(point.deviceName);
    const auto device = hb::HalvoDeviceInfoManager::instance().findDevice(devId);
    return device ? QString::fromStdString(device->getNameForNVD()) : QString();
}

bool PlayAbstractWidget::isMultiSensorDevice(const std::string& devId) const {
    hb::deviceList::MonitorInfo point;
    return monitorPointOf(devId, point) && point.supportMultiSensor;
}

void PlayAbstractWidget::requestDeviceInfoForPlay(const std::string& devId) {
    if (devId.empty()) return;
    if (hb::HalvoDeviceInfoManager::instance().isDeviceLoaded(kLoadForPlay, devId)) {
        updateFocusedWindowState();
        return;
    }
    const auto loader = ServiceRegistry::instance().deviceInfoLoader();
    if (!loader) return;
    HalvoConnectHelper* helper = &ServiceRegistry::instance().connectHelper();
    const int id = static_cast<int>(objectId_);
    const QString device = QString::fromStdString(devId);
    loader->loadDeviceInfo(devId, kLoadForPlay, [helper, id, device](hb::LoadState state, int32_t result) {
        if (state == hb::LoadState::Finished) Q_EMIT helper->signalLoadDeviceInfoForPlay(id, result, device);
    });
}

void PlayAbstractWidget::slotLoadDeviceInfo(int objectID, int, const QString& devID) {
    if (objectID != static_cast<int>(objectId_) || !videoPage_ || !windowController_) return;
    const int focus = videoPage_->focusIndex();
    if (focus < 0) return;
    if (windowController_->GetWindowDeviceID(static_cast<uint32_t>(focus)) == devID.toStdString()) {
        updateFocusedWindowState();
    }
}

void PlayAbstractWidget::postAuthCheck(int index, const std::string& devId) { postWindowsAuthCheck({index}, devId); }

void PlayAbstractWidget::postWindowsAuthCheck(std::vector<int> windows, const std::string& devId) {
    UITaskOptions options;
    options.taskId = static_cast<int>(windowTaskId_);
    options.trackPending = true;
    std::vector<AuthCheck> work;
    if (devId.empty()) {
        // No device named: each window's own, read here on the GUI thread
        // that changes them (after an exchange, the one it shows now).
        for (int w : windows) {
            if (windowController_ && validWindow(w)) {
                work.push_back(
                    {{w}, windowController_->GetWindowDeviceID(static_cast<uint32_t>(w)), {windowChannel(w)}});
            }
        }
    } else {
        std::vector<int> channels;
        for (int w : windows) channels.push_back(windowChannel(w));
        work.push_back({std::move(windows), devId, std::move(channels)});
    }
    const int id = UITaskProvider::instance(0).postTaskWithOptions(authCheckTask(std::move(work)), options);
    if (id != UITaskProvider::kRefused) windowTaskId_ = static_cast<unsigned>(id);
}

void PlayAbstractWidget::postPageAuthCheck() {
    if (!videoPage_ || !windowController_) return;
    auto& provider = UITaskProvider::instance(0);
    if (pageAuthTaskId_ != 0 && provider.isTaskPending(pageAuthTaskId_)) return;
    QList<int> windows;
    videoPage_->currentPageWindows(windows);
    // The devices are read here, on the GUI thread that changes them.
    std::vector<AuthCheck> work;
    for (int w : windows) {
        if (validWindow(w)) {
            work.push_back({{w}, windowController_->GetWindowDeviceID(static_cast<uint32_t>(w)), {windowChannel(w)}});
        }
    }
    UITaskOptions options;
    options.taskId = static_cast<int>(pageAuthTaskId_);
    options.trackPending = true;
    const int id = provider.postTaskWithOptions(authCheckTask(std::move(work)), options);
    if (id != UITaskProvider::kRefused) pageAuthTaskId_ = static_cast<unsigned>(id);
}

std::function<void()> PlayAbstractWidget::authCheckTask(std::vector<AuthCheck> checks) {
    // The task holds its inputs and a guard of the page, which only the GUI
    // thread reads: the pool thread never touches the page.
    QPointer<PlayAbstractWidget> self = this;
    const int id = static_cast<int>(objectId_);
    return [self, id, checks] {
        HalvoConnectHelper* helper = &ServiceRegistry::instance().connectHelper();
        for (const AuthCheck& check : checks) {
            int ret = 0;
            if (!checkDeviceAuth(check.devId, ret)) continue;
            QMetaObject::invokeMethod(
                helper,
                [self, helper, id, windows = check.windows, channels = check.channels, devId = check.devId, ret] {
                    if (!self) return;
                    // Each window that shows the device by now hears the
                    // answer once, however the windows moved meanwhile.
                    std::vector<int> told;
                    for (size_t i = 0; i < windows.size(); ++i) {
                        const int index = windows[i];
                        const int channel = i < channels.size() ? channels[i] : -1;
                        const int target = self->windowShowing(index, devId, channel);
                        if (!self->validWindow(target) || std::find(told.begin(), told.end(), target) != told.end()) {
                            continue;
                        }
                        told.push_back(target);
                        Q_EMIT helper->signalCheckDeviceAuthStatus(id, target, ret);
                    }
                },
                Qt::QueuedConnection);
        }
    };
}

int PlayAbstractWidget::windowShowing(int index, const std::string& devId, int channel) {
    if (!windowController_ || !validWindow(index)) return windowCount_.load();
    // A sensor of a multi-sensor device is the device on the channel it was
    // checked on: its other sensors, or whatever took the window's place,
    // may show there now.
    const auto at = static_cast<uint32_t>(index);
    if (windowController_->GetWindowDeviceID(at) == devId &&
        (windowController_->GetWindowChannelID(at) == channel || !isMultiSensorDevice(devId))) {
        return index;
    }
    return findWindowOfDevice(devId, channel);
}

int PlayAbstractWidget::windowChannel(int index) {
    if (!windowController_ || !validWindow(index)) return -1;
    return windowController_->GetWindowChannelID(static_cast<uint32_t>(index));
}

bool PlayAbstractWidget::checkDeviceAuth(const std::string& devId, int& ret) {
    if (devId.empty()) return false;
    auto device = hb::HalvoDeviceInfoManager::instance().findDevice(devId);
    if (!device) return false;
    const std::string mac = device->getMac();
    if (mac.empty()) return false;
    hb::deviceList::MonitorInfo point;
    if (!monitorPointOf(devId, point) || !point.isMediaEncrypt) return false;

    auto& config = HalvoAppConfigManager::instance();
    // A password known to be wrong is not tried on the device again.
    if (!config.isPasswordCorrect(mac)) {
        ret = kPasswordWrong;
        return true;
    }
    auto request = requestFor(device);
    if (!request) return false;
    ret = kbusiness::device::UserDevComm().getMediaEncrypt(request, device, config.isAuthenticationCompleted(mac) != 0);
    if (ret == 0) {
        // The password is kept only when the user asked the dialog to
        // remember it; a passed check marks it good, nothing more.
        config.setAuthenticationCompleted(mac, 1);
        config.setPasswordCorrect(mac, 1);
    } else if (ret == kPasswordWrong) {
        config.setAuthenticationCompleted(mac, 0);
        config.setPasswordCorrect(mac, 0);
    }
    return true;
}

void PlayAbstractWidget::slotCheckDeviceAuthStatus(int objectId, int windowIndex, int ret) {
    if (objectId != static_cast<int>(objectId_) || !videoPage_ || !windowController_) return;
    if (ret != kMediaEncryptedNotAuthenticated && ret != kPasswordWrong) return;
    if (!validWindow(windowIndex)) return;
    const int state = ret == kPasswordWrong ? CellStatePasswordChanged : CellStatePasswordRequired;
    windowController_->StopWindow(static_cast<uint32_t>(windowIndex));
    videoPage_->setCellStatus(windowIndex, state, false, QString());
}

void PlayAbstractWidget::checkEncryptStatus(int index) {
    if (!windowController_ || !validWindow(index)) return;
    const std::string devId = windowController_->GetWindowDeviceID(static_cast<uint32_t>(index));
    hb::deviceList::MonitorInfo point;
    if (devId.empty() || !monitorPointOf(devId, point) || !point.isMediaEncrypt) return;
    if (videoPage_) videoPage_->setCellStatus(index, CellStateLoading, true, QString());
    const int id = static_cast<int>(objectId_);
    const int channel = windowChannel(index);
    QPointer<PlayAbstractWidget> self = this;
    UITaskProvider::instance(0).postTask([self, id, index, channel, devId] {
        if (auto device = hb::HalvoDeviceInfoManager::instance().findDevice(devId)) {
            if (auto request = requestFor(device)) {
                bool on = false;
                if (kbusiness::device::UserDevComm().getMediaEncryptStatus(request, on) == 0) {
                    device->setSettingFlag(on, -1);
                }
            }
        }
        HalvoConnectHelper* helper = &ServiceRegistry::instance().connectHelper();
        // The device may have moved to another window (a drag exchange)
        // while the device answered: the answer goes to the window that
        // shows it by then, which is the cell left waiting in its loading state.
        QMetaObject::invokeMethod(
            helper,
            [self, helper, id, index, channel, devId] {
                if (!self) return;
                const int target = self->windowShowing(index, devId, channel);
                if (self->validWindow(target)) Q_EMIT helper->signalGetEncryptStatusFinished(id, target);
            },
            Qt::QueuedConnection);
    });
}

void PlayAbstractWidget::slotGetEncryptStatus(int objectId, int windowIndex) {
    if (objectId != static_cast<int>(objectId_) || !windowController_ || !validWindow(windowIndex)) return;
    const std::string devId = windowController_->GetWindowDeviceID(static_cast<uint32_t>(windowIndex));
    auto device = hb::HalvoDeviceInfoManager::instance().findDevice(devId);
    if (!device) return;
    auto& config = HalvoAppConfigManager::instance();
    if (device->getSettingFlag(-1)) {
        if (device->isMultiSensor(-1)) {
            applyToDeviceWindows(devId, kShowEncrypted);
        } else if (videoPage_) {
            videoPage_->setCellStatus(windowIndex, CellStatePasswordRequired, false, QString());
        }
        config.setAuthenticationCompleted(device->getMac(), 0);
    } else {
        config.setAuthenticationCompleted(device->getMac(), 1);
        // The user may have turned the page while the device answered.
        if (windowInForeground(windowIndex)) {
            slotWindowCellEvent(static_cast<uint32_t>(windowIndex), CellEventRelayContinue);
        }
    }
}

void PlayAbstractWidget::applyToDeviceWindows(const std::string& devId, int action) {
    auto device = hb::HalvoDeviceInfoManager::instance().findDevice(devId);
    if (!device || !windowController_) return;
    for (const auto& channel : device->getChannelTable().entries()) {
        if (!channel) continue;
        const int index = findWindowOfDevice(devId, channel->getChannelId());
        if (!validWindow(index)) continue;
        if (action == kShowEncrypted) {
            if (videoPage_) videoPage_->setCellStatus(index, CellStatePasswordRequired, false, QString());
        } else if (windowInForeground(index)) {
            windowController_->PlayWindow(static_cast<uint32_t>(index), -1);
        }
    }
}

int PlayAbstractWidget::showEncryptPasswordDialog(const std::string& devId, bool keepPasswordState, const QString& tip) {
    EncryptPasswordMarks marks;
    marks.setPasswordCorrect = [](const std::string& mac, bool correct) {
        HalvoAppConfigManager::instance().setPasswordCorrect(mac, correct ? 1 : 0);
    };
    marks.setAuthenticationCompleted = [](const std::string& mac, bool completed) {
        HalvoAppConfigManager::instance().setAuthenticationCompleted(mac, completed ? 1 : 0);
    };
    // The dialog's forgot button resets the password by verification code,
    // over the same way to the device as the check. The code goes through
    // the public cloud, so a management-server login has no such way: the
    // dialog then tells the operator to ask the administrator.
    const bool cloud = ServiceRegistry::instance().accountManager()->isCloudLogin();
    LumEnterPasswordDialog::setPasswordResetFlow(
        cloud ? LumEnterPasswordDialog::PasswordResetFlow([](QWidget* parent, const std::string& id) {
                    showResetPasswordByVeriCodeDialog(parent, id, requestFor);
                })
              : nullptr);
    return ::showEncryptPasswordDialog(this, devId, keepPasswordState, tip, true, marks, requestFor);
}

void PlayAbstractWidget::handleCheckCellEvent(uint32_t index, int event) {
    const std::string devId = windowController_->GetWindowDeviceID(index);
    switch (event) {
        case CellEventPasswordVerify:
        case CellEventPasswordChanged: {
            const char* tip = event == CellEventPasswordVerify ? PlayStringConstant::HALVOAPP_ENCRYPT_ENTER_PASSWORD_VERIFY_ONE_TIP
                                                           : PlayStringConstant::HALVOAPP_ENCRYPT_ENTER_PASSWORD_PWD_CHANGED_TIP;
            if (showEncryptPasswordDialog(devId, event == CellEventPasswordVerify, playText(tip)) != 1) return;
            auto device = hb::HalvoDeviceInfoManager::instance().findDevice(devId);
            if (device && device->isMultiSensor(-1)) {
                applyToDeviceWindows(devId, -1);
            } else {
                windowController_->PlayWindow(index, -1);
            }
            return;
        }
        case CellEventAbnormalRetry:
            checkEncryptStatus(static_cast<int>(index));
            return;
        case CellEventWakeUp:
            if (devId.empty()) return;
            if (!hb::HalvoDeviceInfoManager::instance().findDevice(devId)) requestDeviceInfoForPlay(devId);
            LowPowerManager::instance().wakeUp(devId, QueryFirst, true);
            return;
        default:
            return;
    }
}

void PlayAbstractWidget::slotWakeUpTimeoutKnown(const std::string& devId, int seconds) {
    if (!videoPage_ || !windowController_ || seconds <= 0) return;
    const int count = windowCount_.load();
    for (int index = 0; index < count; ++index) {
        if (windowController_->GetWindowDeviceID(static_cast<uint32_t>(index)) != devId) continue;
        if (videoPage_->cellState(index) == CellStateWakingUp) videoPage_->setWakeUpSeconds(index, seconds);
    }
}

void PlayAbstractWidget::slotLowPowerWakeUp(const std::string& devId, int wakeUpStatus, int ret) {
    if (!isVisible() || !videoPage_ || !windowController_) return;
    auto device = hb::HalvoDeviceInfoManager::instance().findDevice(devId);
    if (!device) return;
    const QString name = deviceShownName(devId);
    // Every window of the device follows the report, not only the first.
    std::vector<int> awake;
    const int count = windowCount_.load();
    for (int index = 0; index < count; ++index) {
        if (windowController_->GetWindowDeviceID(static_cast<uint32_t>(index)) != devId) continue;
        const int state = videoPage_->cellState(index);
        if (state == CellStatePasswordRequired || state == CellStatePasswordChanged) continue;
        switch (wakeUpStatus) {
            case 0:
                if (state != CellStateDormant) videoPage_->setCellStatus(index, CellStateDormant, false, name);
                break;
            case 1:
                if (state != CellStateWakingUp) {
                    videoPage_->setWakeUpSeconds(index, LowPowerManager::instance().wakeUpTimeout(devId));
                    videoPage_->setCellStatus(index, CellStateWakingUp, false, name);
                }
                break;
            case 2:
                if (windowInForeground(index)) awake.push_back(index);
                break;
            default:
                // The status query failed: a window held back for the wake-up
                // was never started and no report will end its spinner, so
                // it fails with its retry button.
                if (wakeUpStatus == NoStatus && ret < 0 && state == CellStateLoading) {
                    videoPage_->setCellStatus(index, CellStateFailed, true, QString());
                }
                break;
        }
    }
    if (awake.empty()) return;
    // One check for all of them: while it is pending a second post would be
    // skipped, and that window would play without its password checked.
    postWindowsAuthCheck(awake, devId);
    for (int index : awake) windowController_->PlayWindow(static_cast<uint32_t>(index), -1);
}
