#include "app/devicetree/halvo_device_item_delegate.h"

HalvoDeviceItemDelegate::HalvoDeviceItemDelegate(int mode, QObject* parent) : QStyledItemDelegate(parent), mode_(mode) {}
