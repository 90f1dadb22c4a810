#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "business/device/device_info.h"
#include "business/device/device_module_capabilities.h"
#include "business/device/device_request.h"
#include "business/device/guarded_ptr.h"
#include "business/device/json/read_status.h"
#include "business/device/raw_module_capabilities.h"
#include "business/device/single_capability_replies.h"

namespace kbusiness::device {

struct CapabilitySetReply;
struct ChannelImageReply;
struct ChmChannelInfoReply;
struct CombinedCapabilityReply;
struct DeviceCapabilitySetReply;
struct DeviceInfoReply;
struct MediaEncryptReply;
struct MultiSensorReply;
struct PTZCapabilityReply;
struct RawAIEnhanceCapability;
struct RawAlarmAudioTypeCapability;
struct RawAreaCompensation;
struct RawAudioCapability;
struct RawBatteryCapability;
struct RawChmCapability;
struct RawCloudCapability;
struct RawDefaultAp;
struct RawDetectionCapability;
struct RawDeviceBasicInfo;
struct RawFishEyeCapability;
struct RawImageCapability;
struct RawImageCapabilityFlags;
struct RawImageSwitchPair;
struct RawLowPowerCapability;
struct RawLTECapability;
struct RawMediaEncrypt;
struct RawMotorCapability;
struct RawPlaybackCapability;
struct RawPTZCapability;
struct RawSmartDetectionCapability;
struct RawSolarControllerCapability;
struct RawSystemInfo;
struct VideoCapabilityReply;
struct RawPlaybackScaleCapability;

// How a module-spec request ended, for the defaults that follow.
enum class ModuleSpecAnswer {
    // The reply was read (result 0).
    kReceived,
    // The device itself answered with an error code: it does not know the
    // request, so it gets the legacy defaults.
    kRefused,
    // Transport failure, time-out, cancel, or a body that could not be
    // read: nothing is known, and the previous module spec stays.
    kFailed,
};

// The linkage features of a module spec, read together under the slot's
// shared lock; an empty slot offers none of them.
struct MsgFeatures {
    bool msgPush = false;
    bool capture = false;
    bool ftpClient = false;
};

// The basic-information and capability requests of a device, and the steps
// that store what they read into its DeviceInfo. Stateless: callers run
// the members on a temporary object, whose address only marks its log
// lines (tag "BasicInfoDevComm").
//
// Threads: members run on worker threads (loading tasks, settings pages),
// never on the GUI thread; request functions block in DeviceRequest::send.
// Lock order, as everywhere in the device model: the device's operation
// mutex, then one module-spec slot lock; neither is held across a send.
class BasicInfoDevComm {
public:
    // The answer of a module-spec request from its result: 0
    // received, a device's code (the devices' code range) refused, anything
    // else failed.
    static ModuleSpecAnswer moduleSpecAnswer(int result);

    // Converts `raw` into `spec` in place (never empty): every flag, number,
    // text, list and bit set of the conversion tables, then the events,
    // enhancement words, extra streams (at most 8), paged tables (at most
    // 8; the list is rebuilt from this reply's entries) and the app
    // compatibility version. Takes no lock: a slot's record is converted by
    // storeModuleSpec under the slot's exclusive lock.
    void applyModuleSpec(const RawModuleSpec& raw, std::shared_ptr<DeviceModuleSpec> spec) const;

    // Under the slot's exclusive lock: creates the slot's record with its
    // defaults when it has none, then runs `update` on it. `update` must not
    // take the same slot's lock.
    static void storeModuleSpec(GuardedPtr<DeviceModuleSpec>& slot,
                                std::function<void(std::shared_ptr<DeviceModuleSpec>)> update);

    // Stores the reply of a module-spec request for `channel` (-1
    // the device): converted into a new record, with what the device kind
    // implies (a recorder keeps local storage and six plan sections); a
    // plain camera, or a device of sub-type 5, is set up as one channel
    // (active, named after the alias, online by cloud when `viaCloud`).
    // Then completeModuleSpec. A refused request stores no module spec
    // and gets the legacy defaults; a failed one changes nothing at all.
    void applyModuleSpecReply(const RawModuleSpec& raw, const std::shared_ptr<DeviceInfo>& device,
                              ModuleSpecAnswer answer, bool viaCloud, int channel) const;
    // The same for a caller that knows only whether the reply was read:
    // not `received` counts as refused (the legacy defaults), since a
    // caller of this form has no failed answer to keep apart.
    void applyModuleSpecReply(const RawModuleSpec& raw, const std::shared_ptr<DeviceInfo>& device, bool received,
                              bool viaCloud, int channel) const {
        applyModuleSpecReply(raw, device, received ? ModuleSpecAnswer::kReceived : ModuleSpecAnswer::kRefused,
                             viaCloud, channel);
    }

    // Fills the defaults of the slot for `channel` in one exclusive section:
    // relay version "1.2" and P2P version "1.0" when none was given; when
    // not `received`, also the legacy defaults (password change, local
    // playback and preview, also through P2P and relay when feature bit 0
    // of the base record is set, relay version "1.1") and the device or
    // channel is marked as not knowing its module capabilities.
    void completeModuleSpec(const std::shared_ptr<DeviceInfo>& device, bool received, int channel) const;

    // Switches extra-long storage on or off, with `type` unless it is -1.
    // -601225 without a device, -601226 without a channel or parameter
    // record (nothing is sent); else the reply check's code, or -600004 for
    // a body that is not JSON. Only a reply of 0 is mirrored into the
    // device's ExtraLongStorageInfo (created when missing).
    // Readers of parsed replies that the requests and their neighbours
    // share. Each reads the whole reply into `record` and returns 0, or
    // -600004 when a member has a kind its field cannot take; the record
    // is then as it was.
    //
    // "error_code", then "device_info" (its "basic_info" or "info").
    static int parseDeviceInfoReply(const json::Json& reply, DeviceInfoReply& record);
    // "error_code", then "cet" and "data" of the media encryption reply.
    static int parseDataReply(const json::Json& reply, MediaEncryptReply& record);
    // "error_code", then "multi_sensor".
    static int parseMultiSensorReply(const json::Json& reply, MultiSensorReply& record);

    // Name-list builders of the capability queries. Each writes one module
    // member, {"name": [sections]}, into `query` (an object under
    // construction; a "name" the module already holds is replaced, other
    // members stay), choosing the sections from a copy of the device's
    // module spec; when the module's condition fails nothing is written.
    //
    // "ai_enhance_capability", only with supportAIEnhance.
    static void addAIEnhanceNames(json::Json& query, const DeviceModuleSpec& spec);
    // "audio_capability", when the audio mask has the speaker (1) or the
    // microphone (2) bit or quick audio play is offered; `recorder` (device
    // type 1) leaves out "quick_audio_play".
    static void addAudioCapabilityNames(json::Json& query, const DeviceModuleSpec& spec, bool recorder);
    // "image_capability", when imageCapability is set and one of the lamp,
    // scene and focus bits of imageList or stitch is; `channelPrefix`
    // ("" or "chnN_") goes in front of every name but "stitch".
    static void addImageCapabilityNames(json::Json& query, const std::string& channelPrefix,
                                        const DeviceModuleSpec& spec);
    // "image": the channel's image list, smart white lamp and supplement
    // lamp, for channel index + 1 (1 for index 0 or no channel). -601226,
    // nothing written, without a request or its parameter record.
    static int addChannelImageNames(json::Json& query, const std::shared_ptr<DeviceRequest>& request);

    int setExtraLongStorage(std::shared_ptr<DeviceRequest> request, std::shared_ptr<DeviceInfo> device,
                            bool enabled, int32_t type) const;

    // ---- requests ----
    // Each takes the request channel and the device by value and returns 0
    // or a negative code: -601225 without a device, -601226 without a
    // request channel or its parameter record (nothing is sent); the
    // transport's code; the device's "error_code"; -600004 for a body that
    // is not JSON or a member of a kind its record cannot take. A failed
    // request stores nothing and leaves what the device held.
    using Request = std::shared_ptr<DeviceRequest>;
    using Device = std::shared_ptr<DeviceInfo>;

    // Identity (basic_info_dev_comm_identity.cpp). getBasicInfo refuses a
    // reply without a MAC (-601227) and, unless the device lets one reply
    // through (DeviceInfo::setSkipMacCheck), a direct reply whose MAC is not
    // the device's (-601229); it returns a positive code of the device after
    // storing. getChannelAmount sets the device's maxChannelNum (-600005
    // without "chan_amount"). getActivateSupport asks only where the module
    // spec allows it; the device's -40209 ("unknown question") gives 0.
    // getVideoPort asks a camera or a recorder for its media port (-600005,
    // port kept, when the reply holds none); other kinds give 0 unsent.
    int getBasicInfo(Request request, Device device) const;
    int getChannelAmount(Request request, Device device) const;
    int getActivateSupport(Request request, Device device) const;
    int getVideoPort(Request request, Device device) const;

    // Capability sets and sections (basic_info_dev_comm_capability_requests.cpp).
    // getModuleSpec always hands its reply to applyModuleSpecReply, which
    // knows what a refused or failed request means. getWholeCapability asks
    // every section the channel's module spec announces in one request
    // (-601230, unsent, when there is none); getSystemCapability the
    // device-level system sections (0, unsent, when there is none); their
    // replies go to the dispatchers. getCapabilitiesBySection asks the
    // stream sections one request each: a failing section leaves its
    // records and the sequence goes on; the result is the first failure.
    int getModuleSpec(Request request, Device device) const;
    int getWholeCapability(Request request, Device device) const;
    int getSystemCapability(Request request, Device device) const;
    int getCapabilitiesBySection(Request request, Device device) const;
    // The capability set of the request's channel (0, unsent, when the
    // module spec announces none) and the channel's image lamps.
    int getCapability(Request request, Device device) const;
    int getImageLampCapability(Request request, Device device) const;
    // Single sections.
    int getAICapability(Request request, Device device) const;
    int getAlarmAudioTypeCapability(Request request, Device device) const;
    int getAreaCompensation(Request request, Device device) const;
    int getBatteryCapability(Request request, Device device) const;

    // Single capability sections (basic_info_dev_comm_section_requests.cpp).
    // The linkage and smart-message-push requests ask only when the
    // channel's module spec offers them, and store at device level unless
    // the device is a recorder or multi-sensor camera (then into the
    // channel, or nowhere when the table lacks it). getCloudCapability
    // goes on with getCloudStatus, which asks only for a device that has a
    // CloudCapability (else -601225). getMediaEncrypt names the channel's
    // user "admin" when it has none. getImageCapability follows with
    // getAreaCompensation when the device offers it, and returns its result.
    int getLinkageCapability(Request request, Device device) const;
    int getLteCapability(Request request, Device device) const;
    int getLowPowerCapability(Request request, Device device) const;
    int getSolarControllerCapability(Request request, Device device) const;
    int getSmartMsgPushCapability(Request request, Device device) const;
    int getExtraLongStorage(Request request, Device device) const;
    int getCloudCapability(Request request, Device device) const;
    int getCloudStatus(Request request, Device device) const;
    int getMediaEncrypt(Request request, Device device) const;
    int getImageCapability(Request request, Device device) const;
    int getVideoCapability(Request request, Device device) const;
    int getPeopleDetectionCapability(Request request, Device device) const;
    int getPlaybackCapability(Request request, Device device) const;
    int getPlaybackScaleCapability(Request request, Device device) const;

    // Channel tables (basic_info_dev_comm_table_requests.cpp). The table
    // is replaced only when every page arrived, in one locked section;
    // paging stops at kMaxTableChannels channels.
    int getChannelInfoTable(Request request, Device device) const;
    int getChannelInfoByPage(Request request, Device device) const;
    // The paged request when the device pages "chn_info" and has more than
    // one page of channels, else the whole table.
    int getChannelInfo(Request request, Device device) const;
    // A recorder's channel count and names only: maxChannelNum becomes the
    // number of rows, and the channels at those positions take the names.
    int getChannelNames(Request request, Device device) const;
    // A multi-sensor device's sensor capability (unless `channelOnly`) and
    // its per-channel module specs; with `channelOnly` only the request's
    // channel takes its sensor's spec.
    int getMultiSensorInfo(Request request, Device device, bool channelOnly) const;
    static constexpr int kChannelPageSize = 32;

    // ---- capability appliers ----
    // Each turns one raw section of a reply (every value a text) into its
    // typed record or device flags and stores it into `device`, or into one
    // of its channels (`channel` 0-based, negative for the device). A new
    // record replaces the old one whole; readers holding the old one keep
    // it. Nothing happens for an empty device, and a section the reply did
    // not carry (every text and list empty) leaves what the device held.
    // Each takes the device's operation mutex for its stores, then a slot
    // lock where it needs one; callers hold neither.
    //
    // Optics and image (basic_info_dev_comm_image_appliers.cpp).
    void applyMotorCapability(const RawMotorCapability& section, std::shared_ptr<DeviceInfo> device,
                              int channel) const;
    void applyImageCapability(const RawImageCapability& section, std::shared_ptr<DeviceInfo> device,
                              int channel) const;
    void applyImageListCapability(const ChannelImageReply& reply, std::shared_ptr<DeviceInfo> device,
                                  int channel) const;
    void applyImageSwitch(const RawImageSwitchPair& section, std::shared_ptr<DeviceInfo> device, int channel) const;
    void applyFishEyeCapability(const RawFishEyeCapability& section, std::shared_ptr<DeviceInfo> device,
                                int channel) const;
    void applyAIEnhanceCapability(const RawAIEnhanceCapability& section, std::shared_ptr<DeviceInfo> device,
                                  int channel) const;
    void applyAlarmAudioTypeCapability(const RawAlarmAudioTypeCapability& section,
                                       std::shared_ptr<DeviceInfo> device, int channel) const;

    // Audio, power, detection and network (basic_info_dev_comm_device_appliers.cpp).
    void applyAudioCapability(const RawAudioCapability& section, std::shared_ptr<DeviceInfo> device,
                              int channel) const;
    void applyBatteryCapability(const RawBatteryCapability& section, std::shared_ptr<DeviceInfo> device) const;
    void applyLowPowerCapability(const RawLowPowerCapability& section, std::shared_ptr<DeviceInfo> device) const;
    void applyDetectionCapability(const RawDetectionCapability& section, std::shared_ptr<DeviceInfo> device) const;
    void applyCloudCapability(const RawCloudCapability& section, std::shared_ptr<DeviceInfo> device) const;
    void applyLteCapability(const RawLTECapability& section, std::shared_ptr<DeviceInfo> device) const;
    void applyMediaEncrypt(const RawMediaEncrypt& section, std::shared_ptr<DeviceInfo> device) const;
    void applyChmCapability(const RawChmCapability& section, std::shared_ptr<DeviceInfo> device) const;
    void applyAreaCompensation(const RawAreaCompensation& section, std::shared_ptr<DeviceInfo> device,
                               int channel) const;

    // PTZ, video and detection (basic_info_dev_comm_ptz_appliers.cpp).
    void applyPtzCapability(const RawPTZCapability& section, std::shared_ptr<DeviceInfo> device, int channel) const;
    void applyPtzCapabilityReply(const PTZCapabilityReply& reply, std::shared_ptr<DeviceInfo> device,
                                 int channel) const;
    // Always at device level, whatever the channel.
    void applyVideoCapability(const VideoCapabilityReply& reply, std::shared_ptr<DeviceInfo> device,
                              int channel) const;
    // Takes the whole reply of the people-detection request; its code is
    // not looked at (the request judged the reply before).
    void applyPeopleDetectionCapability(const PeopleDetectionCapabilityReply& reply,
                                        std::shared_ptr<DeviceInfo> device, int channel) const;
    // A recorder's own answer speaks only for the four detections every
    // device reports; the others stay false.
    void applySmartDetectionCapability(const RawSmartDetectionCapability& section,
                                       std::shared_ptr<DeviceInfo> device, int channel) const;

    // Device-level facts and the system capability reply
    // (basic_info_dev_comm_system_appliers.cpp).
    void applySystemCapability(const DeviceCapabilitySetReply& reply, std::shared_ptr<DeviceInfo> device,
                               int channel) const;
    void applyFactoryDefault(const RawSystemInfo& section, std::shared_ptr<DeviceInfo> device) const;
    // At most kMaxSpeedScales texts "numerator/denominator", percent-encoded.
    void applyPlaybackScales(const std::vector<std::string>& scales, std::shared_ptr<DeviceInfo> device) const;
    // The same for the speed texts of a playback scale table, in order.
    void applyPlaybackScales(const RawPlaybackScaleCapability& playback, std::shared_ptr<DeviceInfo> device) const;
    void applyPlaybackCapability(const RawPlaybackCapability& section, std::shared_ptr<DeviceInfo> device) const;
    void applySolarControllerCapability(const RawSolarControllerCapability& section,
                                        std::shared_ptr<DeviceInfo> device) const;
    // Writes only into a CloudCapability the device already has.
    void applyCloudStatus(const RawCloudCapability& section, std::shared_ptr<DeviceInfo> device) const;
    void applyDefaultAp(const RawDefaultAp& section, std::shared_ptr<DeviceInfo> device) const;
    // Writes only into a base record the device already has.
    void applyAiFirmwareUpgrade(const std::string& text, std::shared_ptr<DeviceInfo> device) const;
    void applyImageModuleSpecFlags(const RawImageCapabilityFlags& section, std::shared_ptr<DeviceInfo> device,
                                   int channel) const;
    static constexpr size_t kMaxSpeedScales = 16;

    // The two multi-section dispatchers (basic_info_dev_comm_dispatchers.cpp):
    // each hands the sections of its reply to their appliers in a fixed
    // order, each applier locking for its own stores.
    void applyWholeCapability(const CombinedCapabilityReply& reply, std::shared_ptr<DeviceInfo> device,
                              int channel) const;
    void applyChannelCapability(const CapabilitySetReply& reply, std::shared_ptr<DeviceInfo> device,
                                int channel) const;
    // The steps of a dispatcher, for the order checks: the reply's section,
    // the applier, and whether the request's channel is passed on.
    struct DispatchStep {
        std::string_view section;
        std::string_view applier;
        bool passesChannel;
    };
    static std::vector<DispatchStep> wholeCapabilitySteps();
    static std::vector<DispatchStep> channelCapabilitySteps();
    static std::vector<DispatchStep> systemCapabilitySteps();

    // Identity, channels and multi-sensor distribution
    // (basic_info_dev_comm_channel_appliers.cpp).
    // The basic-information section into the device's base record, or, for
    // a recorder's channel, that channel's device sub-type.
    void applyBasicInfo(const RawDeviceBasicInfo& section, std::shared_ptr<DeviceInfo> device, int channel) const;
    // The same for a caller that holds the device's operation mutex.
    void applyBasicInfoLocked(const RawDeviceBasicInfo& section, DeviceInfo& device, int channel) const;
    // Grows a recorder's table to its channel count and marks every channel
    // inactive without a capability text, before the table is read again.
    void resetChannels(std::shared_ptr<DeviceInfo> device) const;
    // Copies the "chn_info" rows onto their channels and renames every
    // channel. The table holds at most kMaxTableChannels channels: beyond
    // that one line is logged and the rows that do not fit are dropped.
    void updateChannelTable(const ChmChannelInfoReply& table, std::shared_ptr<DeviceInfo> device) const;
    static constexpr int kMaxTableChannels = 256;
    // The two above in one section under the operation mutex: a reader sees
    // the old table or the new one, never the reset between them.
    void replaceChannelTable(const ChmChannelInfoReply& table, std::shared_ptr<DeviceInfo> device) const;
    // The same for a table read in pages: one reset, then each page copied
    // as updateChannelTable copies a table, in order, so a row outside the
    // table ends the copying of its own page only.
    void replaceChannelTable(const std::vector<ChmChannelInfoReply>& pages, std::shared_ptr<DeviceInfo> device) const;
    void applyMultiSensorCapability(const MultiSensorReply& reply, std::shared_ptr<DeviceInfo> device) const;
    void applyChannelModuleSpecs(const MultiSensorReply& reply, std::shared_ptr<DeviceInfo> device) const;
    void applySensorModuleSpecs(const MultiSensorReply& reply, std::shared_ptr<DeviceInfo> device,
                                int channel) const;
    // The same two conversions under the names the reply's own description
    // gives them; converting needs nothing of the request.
    void applyMultiSensorSpecs(std::shared_ptr<DeviceRequest> /*request*/, const MultiSensorReply& reply,
                               std::shared_ptr<DeviceInfo> device) const {
        applyChannelModuleSpecs(reply, std::move(device));
    }
    void applyStitchSensorSpecs(std::shared_ptr<DeviceRequest> /*request*/, const MultiSensorReply& reply,
                                std::shared_ptr<DeviceInfo> device, int channel) const {
        applySensorModuleSpecs(reply, std::move(device), channel);
    }
};

}  // namespace kbusiness::device
