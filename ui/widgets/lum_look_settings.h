#pragma once

#include <QColor>
#include <QMargins>
#include <QString>

// The widget library's process-wide look: images, colours and margins that
// the controls read when they are built or painted. Empty (invalid colour,
// zero margins) until start-up assigns them, once, before the first widget
// exists; GUI thread only.
struct LumLookSettings {
    QString comboCheckImage;
    QString selectListAddImage;
    QString selectListRemoveButtonStyle;
    QString selectListSelectedMarkImage;
    QColor accentColour;
    QString loadingSpriteImage;
    QString successIconPath;
    QString errorIconPath;
    QString warningIconPath;
    QMargins toastMargins;

    // Further settings that start-up leaves empty: the warning widget's
    // images of types 5, 6 and 7, and the warning dialog's button looks and
    // loading animation.
    QString warningTypeImages[3];
    QString warningDialogOkStyle;
    QString warningDialogCancelStyle;
    QString warningDialogLoadingAnimation;
};

LumLookSettings& lumLookSettings();
