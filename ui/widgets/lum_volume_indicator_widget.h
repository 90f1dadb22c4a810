#pragma once

#include <QColor>

#include "ui/widgets/lum_base_widget.h"

struct VolumeIndicatorStyle {
    int type = 0;  // 0 one continuous bar, 1 a row of segments
    QColor activeColor;
    QColor inactiveColor;
    int segmentCount = 0;
    int segmentWidth = 0;  // 0 or less: widget width / (2 * count)
};

// A painted level meter for a volume in percent. Nothing shows until a
// style is set.
class LumVolumeIndicatorWidget : public LumBaseWidget {
    Q_OBJECT
public:
    explicit LumVolumeIndicatorWidget(QWidget* parent = nullptr);

    void setIndicatorStyle(const VolumeIndicatorStyle& style) { style_ = style; }
    void setVolume(int percent);
    int volume() const { return volume_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int volume_ = 0;
    VolumeIndicatorStyle style_;
};
