#pragma once

#include <QPushButton>

#include "ui/widgets/lum_loading_base_widget.h"

// A push button that shows a spinner in place of its face while a request
// runs (startLoading / stopLoading).
class LumLoadingButton : public LumLoadingBaseWidget<QPushButton> {
    Q_OBJECT
public:
    static constexpr const char* kDefaultStrip = ":/CommonUI/Resources/VideoCell/loading.png";

    explicit LumLoadingButton(QWidget* parent = nullptr);

public slots:
    void slotTimeOut();

protected:
    void paintEvent(QPaintEvent* event) override;
};
