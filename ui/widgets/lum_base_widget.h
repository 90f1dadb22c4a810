#pragma once

#include <QWidget>

#include "ui/widgets/lum_abstract_base_impl.h"

// The base of the library's pages and panels: a plain QWidget that paints
// its style-sheet background and border, with the loading overlay and the
// toasts of LumAbstractBaseImpl.
class LumBaseWidget : public QWidget, public LumAbstractBaseImpl {
    Q_OBJECT
public:
    explicit LumBaseWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
