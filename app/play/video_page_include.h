#pragma once

// The grid's header spells Qt's signal and slot sections with the keywords,
// which the media layer's headers use as plain names; the play code is
// built without the keywords. Include this after every media header.
#ifdef QT_NO_KEYWORDS
#define signals Q_SIGNALS
#define slots Q_SLOTS
#include "app/video/video_cell_widget.h"
#include "app/video/video_page_widget.h"
#undef signals
#undef slots
#else
#include "app/video/video_cell_widget.h"
#include "app/video/video_page_widget.h"
#endif
