#pragma once

#include <vector>

#include <QHash>
#include <QModelIndex>
#include <QString>
#include <QStringList>

#include "app/devicetree/device_tree_meta_types.h"
#include "business/halvo/project.h"
#include "ui/widgets/lum_base_widget.h"

class HalvoProjectTreeDelegate;
class HalvoProjectTreeView;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;

// The projects of an enterprise as an indented tree (page 0) in which the
// operator picks the project to work in, and the results of a search as a
// second tree that keeps every match with its ancestors (page 1). The
// current project carries a tick; the names from the top-level project down
// to it are drawn in the accent colour. GUI thread only.
class HalvoProjectTreeWidget : public LumBaseWidget {
    Q_OBJECT
public:
    using Project = kbusiness::HalvoBusiness::project::Project;

    explicit HalvoProjectTreeWidget(QWidget* parent = nullptr);
    ~HalvoProjectTreeWidget() override;

    QString selectedProjectId() const { return selectedProjectId_; }
    // Takes the stored current project as the selected one; marks stay.
    void takeCurrentProject();
    void selectProject(const QString& projectId);
    // Remembers the expanded projects (restored by the next load), then
    // empties the project model.
    void saveExpandedAndClear();
    void refresh();
    void showProjectTree();
    void showSearchResults(const QString& text);

    // For the owners' layouts and the tests.
    HalvoProjectTreeView* projectView() const { return projectView_; }
    HalvoProjectTreeView* searchView() const { return searchView_; }
    QStandardItemModel* projectModel() const { return projectModel_; }
    QStandardItemModel* searchModel() const { return searchModel_; }
    int currentPage() const;

Q_SIGNALS:
    void signalProjectClicked(const QString& projectId);
    void signalMouseButtonDblClick();

public Q_SLOTS:
    void slotLoadProjects(const std::vector<Project>& projects);
    void slotClickDrop(const QModelIndex& index);
    void slotClickSearchDrop(const QModelIndex& index);
    void slotClickProjectItem(const QModelIndex& index);
    void slotMouseButtonDblClick(const QModelIndex& index);

private:
    void buildForm();
    HalvoProjectTreeView* makeView(QWidget* page, const char* name, const char* layoutName);
    void markCurrentProject(QStandardItemModel* model, const QString& projectId);
    void buildSearchModel(const QString& text);
    void fitColumnWidth(HalvoProjectTreeView* view);
    void toggle(HalvoProjectTreeView* view, QStandardItemModel* model, const QModelIndex& index);
    void expandAllSearchItems();

    // Children of this widget (Qt ownership).
    QStackedWidget* stackedWidget_ = nullptr;
    HalvoProjectTreeView* projectView_ = nullptr;
    HalvoProjectTreeView* searchView_ = nullptr;
    QStandardItemModel* projectModel_ = nullptr;
    QStandardItemModel* searchModel_ = nullptr;
    HalvoProjectTreeDelegate* searchDelegate_ = nullptr;
    // Project model items by id (role 260), kept with the model, so that a
    // load of thousands of projects finds parents without walking the tree.
    QHash<QString, QStandardItem*> projectItems_;
    QString selectedProjectId_;
    QStringList expandedProjects_;
    QString searchText_;
};
