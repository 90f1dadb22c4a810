/*
 * Stands between page script and the embedded web widget, passing calls one way and signals the
 * other. Slots called on the bridge go to the widget's method of the same name, except for the
 * four load and download slots, which do nothing. The widget's signals are re-emitted under their
 * own names through connections made in the constructor.
 */
#include "app/main_window/halvo_web_bridge.h"

#include "app/main_window/halvo_embedded_web_widget.h"

// The widget is also the QObject parent, so the bridge is deleted along with it. widget_ is a
// QPointer that turns null when the widget is destroyed, which is why the forwarding slots test it
// first.
HalvoWebBridge::HalvoWebBridge(HalvoEmbeddedWebWidget* widget) : QObject(widget), widget_(widget) {
    // Signal connected to signal: the bridge emits its own with the same argument and needs no
    // slot in between.
    connect(widget, &HalvoEmbeddedWebWidget::setCurrentProject, this, &HalvoWebBridge::setCurrentProject);
    connect(widget, &HalvoEmbeddedWebWidget::webPageLoginExpire, this, &HalvoWebBridge::webPageLoginExpire);
    connect(widget, &HalvoEmbeddedWebWidget::signalEMapToPlayback, this, &HalvoWebBridge::signalEMapToPlayback);
    connect(widget, &HalvoEmbeddedWebWidget::signalEMapToAlertMsg, this, &HalvoWebBridge::signalEMapToAlertMsg);
    connect(widget, &HalvoEmbeddedWebWidget::signalUpdateWebDownloadItem, this,
            &HalvoWebBridge::signalUpdateWebDownloadItem);
}

// Downloads reach the widget from its own profile only; a pointer from the
// script is never taken for a download item.
void HalvoWebBridge::slotLoadFinished(bool) {}
void HalvoWebBridge::slotWebDownload(QWebEngineDownloadItem*) {}
void HalvoWebBridge::slotDownloadFinished() {}
void HalvoWebBridge::slotDownloadProgress(qint64, qint64) {}

void HalvoWebBridge::loadUrl(QString strURL) {
    if (widget_) widget_->loadUrl(strURL);
}
void HalvoWebBridge::reload() {
    if (widget_) widget_->reload();
}
void HalvoWebBridge::slotProjectChanged(QString strID) {
    if (widget_) widget_->slotProjectChanged(strID);
}
void HalvoWebBridge::finishServerInit(QString strToken) {
    if (widget_) widget_->finishServerInit(strToken);
}
void HalvoWebBridge::loginExpire() {
    if (widget_) widget_->loginExpire();
}
void HalvoWebBridge::reqGetCurrentProjectID() {
    if (widget_) widget_->reqGetCurrentProjectID();
}
void HalvoWebBridge::deviceTreeChanged() {
    if (widget_) widget_->deviceTreeChanged();
}
void HalvoWebBridge::webLoadFinished() {
    if (widget_) widget_->webLoadFinished();
}
void HalvoWebBridge::mapToUtilityPlayback(QString deviceId) {
    if (widget_) widget_->mapToUtilityPlayback(deviceId);
}
void HalvoWebBridge::mapToUtilityMsg(QString deviceId) {
    if (widget_) widget_->mapToUtilityMsg(deviceId);
}
