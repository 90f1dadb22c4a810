#pragma once

#include <QString>

#include <string>

class QWidget;

// What the main window asks of a management-server page in a web view. The
// page lives in the web page library (EmbeddedWebPageLibrary), which the
// program loads when the first such page is shown, so the window reaches it
// through this and the page's signals only. GUI thread.
class EmbeddedWebPage {
public:
    virtual ~EmbeddedWebPage() = default;

    // The page's widget; the page goes with it.
    virtual QWidget* widget() = 0;
    virtual void setServer(const std::string& host, unsigned port, const std::string& cookie) = 0;
    virtual void setProjectId(const QString& id) = 0;
    virtual void loadUrl(QString url) = 0;
    // Tells the page's script that the user switched to another project;
    // the project the page asks for stays the one given to setProjectId.
    virtual void slotProjectChanged(QString id) = 0;
};
