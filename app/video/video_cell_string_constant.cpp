/*
 * Registers the cell module's resources once per process and looks up its texts by ID.
 */
#include <QCoreApplication>
#include <QTranslator>

#include "app/video/video_cell_string_constant.h"
#include "ui/widgets/widget_resources.h"

static void initVideoCellResourceOnce() { Q_INIT_RESOURCE(VideoCell); }

void initVideoCellResources() {
    // The static's initialiser runs once; later calls do nothing.
    static const bool done = (initWidgetLibraryResources(), initVideoCellResourceOnce(), true);
    (void)done;
}

QString videoCellText(const char* id) { return QCoreApplication::translate(VideoCellStringConstant::kContext, id); }
