#pragma once

class QWidget;

// Registers the widget library's resources (the VazEzezOR folder with its
// catalogue "VazEzezOR_zh.qm", and the loading button's default strip). A
// resource compiled into a static library is only linked in when someone
// calls its initialiser, so start-up (and every test) calls this once
// before the first control is built.
void initWidgetLibraryResources();

// The fonts the forms name ("Microsoft YaHei", "微软雅黑") exist on Windows
// only: both fall back to "WenQuanYi Micro Hei", then "Noto Sans CJK SC".
void installFontSubstitutions();

// Whether a translucent window shows what is behind it. On X11 that needs
// a running compositing manager; without one the transparent parts of an
// ARGB window turn black, so the library's windows paint opaque instead.
bool isTranslucencyAvailable();

// Gives a frameless window a translucent background when translucency is
// available; otherwise an opaque white one, so fills with an alpha channel
// blend over white instead of black.
void applyTranslucentBackground(QWidget* window);
