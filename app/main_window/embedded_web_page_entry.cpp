// The web page library's entry, found by EmbeddedWebPageLibrary by name.

#include "app/main_window/halvo_embedded_web_widget.h"

extern "C" Q_DECL_EXPORT EmbeddedWebPage* halvoCreateEmbeddedWebPage(QWidget* parent) {
    return new HalvoEmbeddedWebWidget(parent);
}
