#pragma once

#include <QWidget>

#include "ui/widgets/lum_loading_base_widget.h"

// A plain widget that shows the spinner while loading (the video cell's
// and the popups' spinner).
class LumLoadingWidget : public LumLoadingBaseWidget<QWidget> {
    Q_OBJECT
public:
    static constexpr const char* kDefaultStrip = ":/CommonUI/Resources/VideoCell/loading.png";

    explicit LumLoadingWidget(QWidget* parent = nullptr);

public slots:
    void slotTimeOut();

protected:
    void paintEvent(QPaintEvent* event) override;
};
