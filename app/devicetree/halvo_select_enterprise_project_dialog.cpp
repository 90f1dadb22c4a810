/*
 * Lets the operator choose an enterprise on the left and one of its projects on the right. Showing
 * the dialog starts the enterprise load; its answer fills the list and starts the project load,
 * whose batches go straight to the project tree and whose end calls refresh on it. Choosing an
 * enterprise only sets chosenEnterpriseId_ and reloads the tree; the stored enterprise and project
 * change in slotBtnSaveClicked, which waits for the project request before closing. Logos are
 * downloaded on the side: the transfer thread reports through bus_, and a queued signal brings the
 * file path back to the GUI thread.
 */
#include "app/devicetree/halvo_select_enterprise_project_dialog.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>
#include <type_traits>

#include "app/customgroup/halvo_custom_group_manager.h"
#include "app/devicetree/device_tree_resources.h"
#include "app/devicetree/halvo_project_tree_widget.h"
#include "app/devicetree/image_button.h"
#include "app/devicetree/key_move_view.h"
#include "app/registry/service_registry.h"
#include "business/halvo/current_project.h"
#include "business/halvo/enterprise.h"
#include "business/transfer/cached_download.h"
#include "business/transfer/http_download_start.h"
#include "net/gateway/gateway_endpoints.h"
#include "util/file/file_cache.h"
#include "ui/widgets/frameless_window.h"
#include "ui/widgets/translated_text.h"
// The widget library's header names its slots with the plain keyword.
#define slots Q_SLOTS
#include "ui/widgets/lum_loading_button.h"
#undef slots

namespace {

namespace hb = kbusiness::HalvoBusiness;

constexpr const char* kLoadingGif = ":/HalvoClient/Resources/loading/Loading.gif";
constexpr const char* kRefreshStrip = ":/HalvoClient/Resources/loading/refresh_loading_all.png";
constexpr const char* kBoundMark = ":/HalvoClient/Resources/Common/binding.png";
constexpr const char* kCloseButtonStyle =
    "QPushButton{border:none;border-image:url(:/HalvoClient/Resources/Common/Close_nor.png);}"
    "QPushButton:hover,QPushButton:pressed{border-image:url(:/HalvoClient/Resources/Common/Close_act.png);}"
    "QPushButton:disabled{border-image:url(:/HalvoClient/Resources/Common/Close_dis.png);}";
constexpr const char* kContext = "HalvoStringConstant";
constexpr int kDialogWidth = 640;
constexpr int kDialogHeight = 480;
constexpr int kHeaderHeight = 40;
constexpr int kLeftWidth = 240;
constexpr int kBorderWidth = 1;  // the enterprise column's frame
constexpr int kRowHeight = 80;
// Row layout of an enterprise: the logo box, then the two text lines.
constexpr int kLogoX = 16;
constexpr int kLogoY = 13;
constexpr int kLogoWidth = 72;
constexpr int kLogoHeight = 54;
constexpr int kTextGap = 8;
constexpr int kNameY = 12;
// Across, the text starts at 16 + 72 + 8 = 96 and ends at 96 + 128 = 224, inside the 240-pixel
// column. Down, the name takes 12 to 28 and the domain 36 to 68, which leaves 12 pixels of the
// 80-pixel row below, as above.
constexpr int kTextWidth = 128;
constexpr int kNameHeight = 16;
constexpr int kDomainHeight = 32;
constexpr int kSelectionInset = 8;
// Followed by the logo's encoded address, this makes the key under which the file cache keeps it.
constexpr const char* kLogoKeyPrefix = "download_any_file_";

static_assert(std::is_same<HalvoEnterpriseEventBus::TransferID, kbusiness::transfer::TransferID>::value,
              "the bus carries the transfer engine's ids");

// Reads at most kMaxLogoBytes of the logo and the size its header claims;
// false when the file is missing, larger, or of no readable size.
bool readLogoHeader(const QString& path, QByteArray* bytes, QSize* size) {
    using Dialog = HalvoSelectEnterpriseProjectDialog;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > Dialog::kMaxLogoBytes) return false;
    *bytes = file.read(Dialog::kMaxLogoBytes + 1);
    // One byte more than the limit was asked for, so a file that grew after the size check is
    // noticed here instead of being cut off silently.
    if (bytes->size() > Dialog::kMaxLogoBytes) return false;
    // QImageReader::size() tells the dimensions without decoding the picture, so an oversized one
    // is refused before memory is taken for its pixels. Data in no known format gives an invalid
    // size.
    QBuffer buffer(bytes);
    buffer.open(QIODevice::ReadOnly);
    *size = QImageReader(&buffer).size();
    return size->isValid() && !size->isEmpty() && size->width() <= Dialog::kMaxLogoSide &&
           size->height() <= Dialog::kMaxLogoSide;
}

// Deletes the bus on its own thread: the last reference may be dropped by
// a download's callback on the transfer thread.
void deleteBus(HalvoEnterpriseEventBus* bus) {
    if (bus->thread() == QThread::currentThread()) {
        delete bus;
    } else {
        bus->deleteLater();
    }
}

QLabel* label(QWidget* parent, const char* name, const QString& text, const char* style) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    // By default QLabel guesses from the content whether a text is rich text; this shows any tags
    // as they are written.
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QString::fromLatin1(style));
    return l;
}

QPushButton* iconButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(16, 16);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    return button;
}

// The refresh pictures of the title bar's and the failed page's buttons.
// While loading, a loading button fills itself with its palette's window
// colour under the spinner; a transparent background makes that colour
// transparent, so the spinner sits on the white this dialog's style sheet
// paints there, not on the application palette's grey.
void setRefreshPictures(QPushButton* button) {
    // The object name must be set before this function is called, because it goes into the
    // selector below. The new rule is appended, so the rules already in the button's style sheet
    // stay.
    setPanelButtonPictures(button, PanelButton::Refresh);
    button->setStyleSheet(button->styleSheet() +
                          QStringLiteral("QPushButton#%1{background:transparent;}").arg(button->objectName()));
}

QPushButton* linkButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(QStringLiteral("官方平台"), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{border:none;color:#1785E6;font-size:12px;}"));
    return button;
}

QPushButton* actionButton(QWidget* parent, const char* name, const QString& text, const char* colours) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(100, 32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString::fromLatin1(colours));
    return button;
}

QWidget* centredPage(QWidget* parent, const char* name, const std::vector<QWidget*>& rows) {
    auto* page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    for (QWidget* row : rows) {
        // The page takes over the rows, which the callers create without a parent.
        row->setParent(page);
        layout->addWidget(row, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return page;
}

}  // namespace

void HalvoEnterpriseItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    using Dialog = HalvoSelectEnterpriseProjectDialog;
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(r.adjusted(kSelectionInset, kSelectionInset, -kSelectionInset, -kSelectionInset)),
                            2, 2);
        painter->fillPath(path, QColor(QStringLiteral("#E5F3FF")));
        painter->setPen(QColor(QStringLiteral("#1785E6")));
        painter->drawPath(path);
    }
    const QRect logo(r.x() + kLogoX, r.y() + kLogoY, kLogoWidth, kLogoHeight);
    const QString logoPath = index.data(Dialog::kLogoPathRole).toString();
    if (!logoPath.isEmpty()) {
        // The file is read and decoded on each paint, scaled to the logo box. A file that is gone
        // or over the limits gives a null image, and the box stays empty.
        const QImage image = Dialog::readLogo(logoPath, logo.size());
        if (!image.isNull()) painter->drawImage(logo, image);
    }
    // Drawn after the logo so that it lies on top. At 18, 49 with a side of 16 it sits in the
    // lower left corner of the logo box, 2 pixels in from the left and the bottom edge.
    if (index.data(Dialog::kBoundRole).toBool()) {
        painter->drawPixmap(QRect(r.x() + 18, r.y() + 49, 16, 16), QPixmap(QString::fromLatin1(kBoundMark)));
    }
    QFont font = option.font;
    font.setPixelSize(12);
    painter->setFont(font);
    const QFontMetrics metrics(font);
    // QRect::right() is the last pixel inside, hence the + 1: in a row at x = 0 the logo covers 16
    // to 87, and the text starts at 87 + 1 + 8 = 96. The domain's y is derived from name.bottom()
    // in the same way.
    const QRect name(logo.right() + 1 + kTextGap, r.y() + kNameY, kTextWidth, kNameHeight);
    painter->setPen(QColor(QStringLiteral("#333333")));
    painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(index.data(Dialog::kEnterpriseNameRole).toString(), Qt::ElideRight,
                                         kTextWidth));
    const QRect domain(name.x(), name.bottom() + 1 + kTextGap, kTextWidth, kDomainHeight);
    painter->setPen(QColor(QStringLiteral("#666666")));
    painter->drawText(domain, Qt::AlignLeft | Qt::AlignTop,
                      translatedText(kContext, "ENTERPRISE_DOMAIN_NAME", "域名:") +
                          index.data(Dialog::kEnterpriseCodeRole).toString());
    painter->restore();
}

bool HalvoEnterpriseItemDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem&,
                                              const QModelIndex& index) {
    // Reports both ids from the row, so the dialog need not look the enterprise up. Returning
    // false leaves the event to the view's own handling.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Q_EMIT signalEnterpriseClick(index.data(HalvoSelectEnterpriseProjectDialog::kEnterpriseIdRole).toString(),
                                     index.data(HalvoSelectEnterpriseProjectDialog::kRootProjectIdRole).toString());
    }
    return false;
}

// Without a group manager or a logo cache of its own the dialog takes those of the service
// registry. Either may still be null, so groups_ and logos_ are tested before use. bus_ gets
// deleteBus as its deleter, because a download callback can hold the last reference.
HalvoSelectEnterpriseProjectDialog::HalvoSelectEnterpriseProjectDialog(
    QWidget* parent, std::shared_ptr<knet::gateway::ServiceGateway> gateway,
    std::shared_ptr<HalvoCustomGroupManager> groups, std::shared_ptr<kutil::FileCache> logos)
    : QDialog(parent), LumAbstractBaseImpl(this),
      enterprises_(HalvoEnterpriseLoader::create(gateway)),
      projects_(HalvoProjectLoader::create(gateway, [] { return true; })),
      groups_(groups ? std::move(groups) : ServiceRegistry::instance().customGroupManager()),
      logos_(logos ? std::move(logos) : ServiceRegistry::instance().fileCache()),
      bus_(new HalvoEnterpriseEventBus, &deleteBus) {
    initDeviceTreeResources();  // the loading animation and the refresh strip
    // A queued connection can carry a TransferID only once the type is registered.
    qRegisterMetaType<TransferID>("TransferID");
    // The projects shown are a choice in progress: a load of another
    // enterprise's tree must not move the stored project ("取消" keeps it).
    projects_->setFallbackToTopProject(false);
    buildForm();
    connect(bus_.get(), &HalvoEnterpriseEventBus::signalDownloadFinish, this,
            &HalvoSelectEnterpriseProjectDialog::slotDownloadFinish, Qt::QueuedConnection);
    // Queued, so that the list comes from the event loop and never from inside
    // enterprises_->load(). startEnterpriseLoad sets the awaited flag, clears the list and shows
    // the loading page only after that call, which would undo an answer delivered at once.
    connect(enterprises_.get(), &HalvoEnterpriseLoader::signalGetEnterprises, this,
            &HalvoSelectEnterpriseProjectDialog::slotReqGetEnterpriseList, Qt::QueuedConnection);
    connect(delegate_, &HalvoEnterpriseItemDelegate::signalEnterpriseClick, this,
            &HalvoSelectEnterpriseProjectDialog::slotEnterpriseItemClick);
    // A double click on a project counts as "确定". The tree has selected the project before it
    // emits this, so the slot reads the new id.
    connect(projectTree_, &HalvoProjectTreeWidget::signalMouseButtonDblClick, this,
            &HalvoSelectEnterpriseProjectDialog::slotBtnSaveClicked);
    connect(projects_.get(), &HalvoProjectLoader::signalSetCurrentProject, this,
            &HalvoSelectEnterpriseProjectDialog::slotSetCurrentProject);
    connect(projects_.get(), &HalvoProjectLoader::signalLoadProjectFinish, this,
            &HalvoSelectEnterpriseProjectDialog::slotLoadProjectFinish);
    // Batches go to the tree without passing the dialog; only the end of the load, connected
    // above, comes back here.
    connect(projects_.get(), &HalvoProjectLoader::signalLoadProjects, projectTree_,
            &HalvoProjectTreeWidget::slotLoadProjects);
    connect(searchLineEdit_, &QLineEdit::textChanged, this, &HalvoSelectEnterpriseProjectDialog::slotSearchTextChanged);
    connect(btnSearch_, &QPushButton::clicked, this, &HalvoSelectEnterpriseProjectDialog::slotBtnSearchClick);
    connect(btnCancelSearch_, &QPushButton::clicked, this, &HalvoSelectEnterpriseProjectDialog::slotCancelSearchClick);
    connect(btnRefresh_, &QPushButton::clicked, this, &HalvoSelectEnterpriseProjectDialog::slotBtnRefresh);
}

// Logo downloads are not stopped. Their callbacks hold the bus weakly and do not touch the dialog,
// so one that finishes later finds no bus and returns.
HalvoSelectEnterpriseProjectDialog::~HalvoSelectEnterpriseProjectDialog() { projects_->stopLoading(); }

void HalvoSelectEnterpriseProjectDialog::buildForm() {
    setObjectName(QStringLiteral("HalvoSelectEnterpriseProjectDialog"));
    setWindowTitle(translatedText("HalvoSelectEnterpriseProjectDialog", "HalvoSelectEnterpriseProjectDialog",
                                  "选择企业和项目"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    resize(kDialogWidth, kDialogHeight);
    setStyleSheet(QStringLiteral("QDialog#HalvoSelectEnterpriseProjectDialog{background-color:#FFFFFF;}"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);

    titleWidget_ = new QWidget(this);
    titleWidget_->setObjectName(QStringLiteral("titleWidget"));
    titleWidget_->setFixedHeight(kHeaderHeight);
    titleWidget_->setAttribute(Qt::WA_StyledBackground);
    titleWidget_->setStyleSheet(QStringLiteral("#titleWidget{border-bottom:1px solid #CCCCCC;}"));
    titleWidget_->installEventFilter(this);
    auto* titleLayout = new QHBoxLayout(titleWidget_);
    titleLayout->setContentsMargins(16, 0, 16, 0);
    titleLayout->setSpacing(16);
    titleLayout->addWidget(
        label(titleWidget_, "labelTitle", QStringLiteral("选择企业和项目"), "font-size:14px;font-weight:bold;"));
    titleLayout->addStretch();
    btnRefresh_ = new LumLoadingButton(titleWidget_);
    btnRefresh_->setObjectName(QStringLiteral("btnRefresh"));
    btnRefresh_->setFixedSize(16, 16);
    btnRefresh_->setToolTip(QStringLiteral("刷新"));
    btnRefresh_->setCursor(Qt::PointingHandCursor);
    btnRefresh_->setFocusPolicy(Qt::NoFocus);
    setRefreshPictures(btnRefresh_);
    btnRefresh_->setAnimationStrip(QPixmap(QString::fromLatin1(kRefreshStrip)));
    titleLayout->addWidget(btnRefresh_);
    QPushButton* btnExit = iconButton(titleWidget_, "btnExit");
    btnExit->setStyleSheet(QString::fromLatin1(kCloseButtonStyle));
    connect(btnExit, &QPushButton::clicked, this, &HalvoSelectEnterpriseProjectDialog::slotBtnCancelClicked);
    titleLayout->addWidget(btnExit);
    grid->addWidget(titleWidget_, 0, 0, 1, 2);
    grid->addWidget(buildLeftColumn(), 1, 0);
    grid->addWidget(buildRightColumn(), 1, 1);
    // Return belongs to the search (keyPressEvent): with an auto-default
    // button QDialog would go on to click the first one it meets, the
    // platform link, after every search.
    for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
    addShadowEffect();
    initLoading(QString::fromLatin1(kLoadingGif));
}

QWidget* HalvoSelectEnterpriseProjectDialog::buildLeftColumn() {
    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("leftWidget"));
    left->setFixedWidth(kLeftWidth);
    left->setAttribute(Qt::WA_StyledBackground);
    left->setStyleSheet(QStringLiteral("#leftWidget{border:1px solid #CCCCCC;}"));
    auto* layout = new QVBoxLayout(left);
    // A plain widget's style-sheet border does not move its children: the
    // header's grey and the list's white would paint over the line, so they
    // sit inside it.
    layout->setContentsMargins(kBorderWidth, kBorderWidth, kBorderWidth, kBorderWidth);
    layout->setSpacing(0);
    auto* header = new QWidget(left);
    header->setObjectName(QStringLiteral("widgetEnterprise"));
    header->setFixedHeight(kHeaderHeight);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#widgetEnterprise{background:#F5F5F5;}"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 0, 16, 0);
    labelEnterprise_ = label(header, "labelEnterprise", QStringLiteral("企业"), "font-size:13px;color:#333333;");
    headerLayout->addWidget(labelEnterprise_);
    layout->addWidget(header);

    // The pages are switched by index, so they must be added in the order of the page constants:
    // loading, enterprises, failed, empty.
    leftStack_ = new QStackedWidget(left);
    leftStack_->setObjectName(QStringLiteral("leftStackedWidget"));
    leftStack_->addWidget(centredPage(leftStack_, "loadingPage",
                                      {label(nullptr, "labelLoading", QStringLiteral("正在加载…"), "color:#666666;")}));

    auto* treePage = new QWidget(leftStack_);
    treePage->setObjectName(QStringLiteral("enterpriseTreePage"));
    auto* treeLayout = new QVBoxLayout(treePage);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    // An enterprise reached with the keys is chosen as a click chooses it,
    // so that the row drawn chosen, the projects shown and what "确定"
    // stores stay the same one.
    enterpriseView_ = new KeyMoveView<QTreeView>(treePage, [this](const QModelIndex& index) {
        slotEnterpriseItemClick(index.data(kEnterpriseIdRole).toString(), index.data(kRootProjectIdRole).toString());
    });
    enterpriseView_->setObjectName(QStringLiteral("enterpriseTreeView"));
    enterpriseView_->setHeaderHidden(true);
    enterpriseView_->setIndentation(0);
    enterpriseView_->setDropIndicatorShown(false);
    enterpriseView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    enterpriseView_->setUniformRowHeights(true);
    enterpriseView_->setFrameShape(QFrame::NoFrame);
    enterpriseModel_ = new QStandardItemModel(enterpriseView_);
    enterpriseView_->setModel(enterpriseModel_);
    delegate_ = new HalvoEnterpriseItemDelegate(enterpriseView_);
    enterpriseView_->setItemDelegate(delegate_);
    treeLayout->addWidget(enterpriseView_);
    auto* linkRow = new QWidget(treePage);
    auto* linkLayout = new QHBoxLayout(linkRow);
    linkLayout->addWidget(label(linkRow, "labelCreate", QStringLiteral("如需创建、编辑企业，请前往"),
                                "font-size:12px;color:#999999;"));
    QPushButton* btnOfficialPlatform = linkButton(linkRow, "btnOfficialPlatform");
    connect(btnOfficialPlatform, &QPushButton::clicked, this, &HalvoSelectEnterpriseProjectDialog::slotBtnOfficialPlatform);
    linkLayout->addWidget(btnOfficialPlatform);
    linkLayout->addStretch();
    treeLayout->addWidget(linkRow);
    leftStack_->addWidget(treePage);

    auto* btnRetry = new LumLoadingButton(nullptr);
    btnRetry->setObjectName(QStringLiteral("btnRetry"));
    btnRetry->setFixedSize(16, 16);
    btnRetry->setCursor(Qt::PointingHandCursor);
    setRefreshPictures(btnRetry);
    connect(btnRetry, &QPushButton::clicked, this, &HalvoSelectEnterpriseProjectDialog::slotBtnRefresh);
    leftStack_->addWidget(centredPage(
        leftStack_, "failedPage", {btnRetry, label(nullptr, "labelFailed", QStringLiteral("加载失败"), "color:#666666;")}));
    QPushButton* btnOfficialPlatformEmpty = linkButton(nullptr, "btnOfficialPlatformEmpty");
    connect(btnOfficialPlatformEmpty, &QPushButton::clicked, this,
            &HalvoSelectEnterpriseProjectDialog::slotBtnOfficialPlatform);
    leftStack_->addWidget(centredPage(leftStack_, "emptyPage",
                                      {label(nullptr, "labelGoCreate", QStringLiteral("要创建企业请先前往"), "color:#666666;"),
                                       btnOfficialPlatformEmpty,
                                       label(nullptr, "labelNoEnterprise", QStringLiteral("账号下无企业"), "color:#666666;")}));
    // Stands only until showEvent starts the first load and switches to the loading page.
    leftStack_->setCurrentIndex(kFailedPage);
    layout->addWidget(leftStack_);
    return left;
}

QWidget* HalvoSelectEnterpriseProjectDialog::buildRightColumn() {
    auto* right = new QWidget(this);
    right->setObjectName(QStringLiteral("rightWidget"));
    auto* layout = new QVBoxLayout(right);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* title = new QWidget(right);
    title->setObjectName(QStringLiteral("projectTitleWidget"));
    title->setFixedHeight(kHeaderHeight);
    auto* titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(16, 0, 16, 0);
    titleLayout->addWidget(label(title, "labelProject", QStringLiteral("项目"), "font-size:13px;color:#333333;"));
    titleLayout->addStretch();
    auto* box = new QWidget(title);
    box->setObjectName(QStringLiteral("searchWidget"));
    box->setFixedSize(176, 24);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#searchWidget{background:#FFFFFF;border:1px solid #CCCCCC;}"
                                      "#searchWidget:hover{border:1px solid #1785E6;}"));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setSpacing(4);
    boxLayout->setContentsMargins(4, 0, 4, 0);
    btnSearch_ = iconButton(box, "btnSearch");
    setPanelButtonPictures(btnSearch_, PanelButton::Search);
    searchLineEdit_ = new QLineEdit(box);
    searchLineEdit_->setObjectName(QStringLiteral("searchLineEdit"));
    // The box is 176 wide, less 8 for margins. With both buttons showing, 168 - 2 * 16 - 2 * 4
    // leaves 128 for the field. With the clear button hidden 148 would be free, but the maximum
    // holds the field at 136. The minimum of 120 fits in both cases.
    searchLineEdit_->setMinimumWidth(120);
    searchLineEdit_->setMaximumWidth(136);
    searchLineEdit_->setStyleSheet(QStringLiteral("border:none;"));
    searchLineEdit_->setPlaceholderText(QStringLiteral("搜索"));
    btnCancelSearch_ = iconButton(box, "btnCancelSearch");
    setPanelButtonPictures(btnCancelSearch_, PanelButton::Clear);
    btnCancelSearch_->hide();
    boxLayout->addWidget(btnSearch_);
    boxLayout->addWidget(searchLineEdit_);
    boxLayout->addWidget(btnCancelSearch_);
    titleLayout->addWidget(box);
    layout->addWidget(title);

    projectTree_ = new HalvoProjectTreeWidget(right);
    projectTree_->setObjectName(QStringLiteral("projectTreeWidget"));
    projectTree_->setMinimumSize(400, 320);
    layout->addWidget(projectTree_);

    auto* actions = new QWidget(right);
    actions->setObjectName(QStringLiteral("actionWidget"));
    actions->setFixedHeight(80);
    auto* actionLayout = new QHBoxLayout(actions);
    actionLayout->addStretch();
    QPushButton* btnCancel = actionButton(actions, "btnCancel", QStringLiteral("取消"),
                                          "QPushButton{background:#E6E6E6;border:none;border-radius:2px;color:#333333;}"
                                          "QPushButton:hover{background:#CCCCCC;}");
    QPushButton* btnSave = actionButton(actions, "btnSave", QStringLiteral("确定"),
                                        "QPushButton{background:#1785E6;border:none;border-radius:2px;color:#FFFFFF;}"
                                        "QPushButton:hover{background:#1476CC;}");
    connect(btnCancel, &QPushButton::clicked, this, &HalvoSelectEnterpriseProjectDialog::slotBtnCancelClicked);
    connect(btnSave, &QPushButton::clicked, this, &HalvoSelectEnterpriseProjectDialog::slotBtnSaveClicked);
    actionLayout->addWidget(btnCancel);
    actionLayout->addSpacing(16);
    actionLayout->addWidget(btnSave);
    actionLayout->addSpacing(16);
    layout->addWidget(actions);
    return right;
}

int HalvoSelectEnterpriseProjectDialog::currentPage() const { return leftStack_->currentIndex(); }

QString HalvoSelectEnterpriseProjectDialog::enterpriseHeader() const { return labelEnterprise_->text(); }

void HalvoSelectEnterpriseProjectDialog::setRefreshLoading(bool loading) {
    // While it is disabled, the button cannot start another load on top of the running one.
    btnRefresh_->setEnabled(!loading);
    if (loading) {
        btnRefresh_->startLoading();
    } else {
        btnRefresh_->stopLoading();
    }
}

void HalvoSelectEnterpriseProjectDialog::reloadProjects(const QString& rootProjectId, const QString& enterpriseId) {
    projectTree_->saveExpandedAndClear();
    // The previous load is ended before the next begins, because slotLoadProjects adds whatever
    // batch it gets without asking which enterprise it belongs to. The expanded projects were
    // saved above and reopen if the new load brings the same ids.
    projects_->stopLoading();
    projects_->loadProjects(rootProjectId.toStdString(), enterpriseId.toStdString());
}

void HalvoSelectEnterpriseProjectDialog::startEnterpriseLoad() {
    enterprises_->load();
    // Keeps showLoading and hideLoading paired. If a second load starts before the first answer,
    // the overlay is not raised again, and the first answer to arrive lowers it and resets the
    // flag.
    if (!enterpriseListAwaited_) showLoading(false);
    enterpriseListAwaited_ = true;
    // This also invalidates the persistent indexes in logoDownloads_, so a logo that arrives for a
    // removed row is dropped in slotDownloadFinish.
    enterpriseModel_->clear();
    leftStack_->setCurrentIndex(kLoadingPage);
    setRefreshLoading(true);
}

void HalvoSelectEnterpriseProjectDialog::showEvent(QShowEvent* event) {
    activateWindow();
    setFocus();
    setAttribute(Qt::WA_Mapped);
    QDialog::showEvent(event);
    // Each showing starts again from the stored project, so a choice left by an earlier "取消" is
    // forgotten. The marks follow when refresh runs.
    projectTree_->takeCurrentProject();
    startEnterpriseLoad();
}

void HalvoSelectEnterpriseProjectDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    resizeLoadingOverlay();
}

void HalvoSelectEnterpriseProjectDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && btnSearch_->isEnabled()) {
        slotBtnSearchClick();
        // An empty search goes no further, so Return does not close the dialog.
        if (searchLineEdit_->text().isEmpty()) return;
    }
    // After a search with text, Return still reaches QDialog, which would click an auto-default
    // button; buildForm has turned that property off. Other keys, such as Escape, get QDialog's
    // usual handling.
    QDialog::keyPressEvent(event);
}

bool HalvoSelectEnterpriseProjectDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == titleWidget_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        moveWindowByMousePress(this, titleWidget_, static_cast<QMouseEvent*>(event));
    }
    return QDialog::eventFilter(watched, event);
}

void HalvoSelectEnterpriseProjectDialog::slotReqGetEnterpriseList(int errorCode,
                                                                   const std::vector<Enterprise>& enterprises) {
    if (enterpriseListAwaited_) {
        enterpriseListAwaited_ = false;
        hideLoading();
    }
    if (errorCode < 0) {
        leftStack_->setCurrentIndex(kFailedPage);
        // No project load follows a failure. The tree keeps the rows it has, and refresh marks the
        // stored project among them again.
        projectTree_->refresh();
        setRefreshLoading(false);
        return;
    }
    labelEnterprise_->setText(translatedText(kContext, "ENTERPRISE_NUMBER", "企业（%1）")
                                  .arg(static_cast<qulonglong>(enterprises.size())));
    if (enterprises.empty()) {
        leftStack_->setCurrentIndex(kEmptyPage);
        // Without an enterprise no project load will run, so its closing step is called here to
        // end the refresh animation.
        slotLoadProjectFinish();
        return;
    }
    // The loader's own slot has made the first enterprise current when none was stored.
    const QString current = QString::fromStdString(hb::enterprise::currentEnterpriseId());
    QString root;
    chosenEnterpriseId_.clear();
    // Cleared again although startEnterpriseLoad did so: when two loads overlap, the second answer
    // would otherwise add its rows below those of the first.
    enterpriseModel_->clear();
    for (const Enterprise& e : enterprises) {
        auto* item = new QStandardItem;
        const QString id = QString::fromStdString(e.enterpriseId);
        item->setData(id, kEnterpriseIdRole);
        item->setData(QString::fromStdString(e.enterpriseCode), kEnterpriseCodeRole);
        item->setData(QString::fromStdString(e.enterpriseName), kEnterpriseNameRole);
        item->setData(!e.owner, kBoundRole);
        item->setData(QString::fromStdString(e.rootProjectId), kRootProjectIdRole);
        item->setSizeHint(QSize(kLeftWidth, kRowHeight));
        item->setEditable(false);
        // The row joins the model before its index is used: both setCurrentIndex and fetchLogo
        // need a valid one.
        enterpriseModel_->appendRow(item);
        // Only the stored enterprise sets the root project and the choice. If it is not in the
        // list, no row is made current and both stay empty.
        if (id == current) {
            enterpriseView_->setCurrentIndex(item->index());
            root = QString::fromStdString(e.rootProjectId);
            chosenEnterpriseId_ = id;
        }
        fetchLogo(item, e.pictureUrl);
    }
    reloadProjects(root, current);
    leftStack_->setCurrentIndex(kEnterprisePage);
}

void HalvoSelectEnterpriseProjectDialog::slotEnterpriseItemClick(const QString& enterpriseId,
                                                                  const QString& rootProjectId) {
    // Not stored yet: "取消" must leave the stored enterprise with its project.
    chosenEnterpriseId_ = enterpriseId;
    // The animation ends in slotLoadProjectFinish. Choosing the enterprise already chosen loads
    // its projects again as well.
    setRefreshLoading(true);
    reloadProjects(rootProjectId, enterpriseId);
}

void HalvoSelectEnterpriseProjectDialog::slotBtnSaveClicked() {
    const QString projectId = projectTree_->selectedProjectId();
    const QString enterpriseId = chosenEnterpriseId_;
    // With nothing changed there is no request to wait for, and the dialog closes at once. The
    // result is 1 here too, so projectChanged_ is what tells the two cases apart.
    if (enterpriseId.toStdString() == hb::enterprise::currentEnterpriseId() &&
        projectId.toStdString() == hb::project::getCurrentProjectId()) {
        projectChanged_ = false;
        done(1);
        return;
    }
    projectChanged_ = true;
    // The groups are saved before the current enterprise and project are switched below.
    if (groups_) groups_->save();
    enterprises_->setCurrentEnterprise(enterpriseId);
    showLoading(false);
    // The dialog stays open until the platform answers.
    projects_->setCurrentProject(projectId.toStdString());
}

void HalvoSelectEnterpriseProjectDialog::slotSetCurrentProject() {
    // A failed request leaves the old project current; the window's reload
    // after the dialog shows it again.
    hideLoading();
    done(1);
}

void HalvoSelectEnterpriseProjectDialog::slotBtnCancelClicked() { done(0); }

void HalvoSelectEnterpriseProjectDialog::slotBtnSearchClick() {
    const QString text = searchLineEdit_->text();
    if (text.isEmpty()) {
        projectTree_->showProjectTree();
        return;
    }
    projectTree_->showSearchResults(text);
}

void HalvoSelectEnterpriseProjectDialog::slotCancelSearchClick() {
    // clear() emits textChanged, and that slot shows the project tree and hides the button. If the
    // field was already empty nothing is emitted, so the tree is shown here explicitly.
    searchLineEdit_->clear();
    projectTree_->showProjectTree();
}

void HalvoSelectEnterpriseProjectDialog::slotSearchTextChanged(const QString& strSearchText) {
    btnCancelSearch_->setVisible(!strSearchText.isEmpty());
    if (strSearchText.isEmpty()) {
        projectTree_->showProjectTree();
        return;
    }
    // Searches on each change of the text; the search button and Return only repeat it.
    projectTree_->showSearchResults(strSearchText);
}

void HalvoSelectEnterpriseProjectDialog::slotBtnRefresh() { startEnterpriseLoad(); }

void HalvoSelectEnterpriseProjectDialog::slotLoadProjectFinish() {
    // refresh needs the complete tree: it searches the loaded projects again and falls back to the
    // first row only if the selected project did not come.
    projectTree_->refresh();
    setRefreshLoading(false);
}

QUrl HalvoSelectEnterpriseProjectDialog::platformWebUrl() {
    // With StrictMode a malformed address gives an invalid QUrl, for which logoUrl returns an
    // empty one.
    return QUrl(QString::fromStdString(kbusiness::gateway::gatewayEndpoints().platformWebUrl), QUrl::StrictMode);
}

QUrl HalvoSelectEnterpriseProjectDialog::logoUrl(const QUrl& platform, const QString& pictureUrl) {
    const QString https = QStringLiteral("https");
    // The base must itself be an https address with a host, since the result is compared with it
    // below.
    if (pictureUrl.isEmpty() || !platform.isValid() || platform.scheme() != https || platform.host().isEmpty()) {
        return {};
    }
    const QUrl picture(pictureUrl, QUrl::StrictMode);
    if (!picture.isValid()) return {};
    // Resolved, not pasted: "//other.host/x" or "@other.host" after the
    // site's address would otherwise name another host.
    const QUrl url = platform.resolved(picture);
    // Passes only an https address on the platform's own host and port, without user info. A path
    // such as "/img/a.png" takes all of these from the platform and passes; a full address passes
    // if it names the same host. port(443) returns 443 when no port is written, so an explicit 443
    // and a left-out one count as equal.
    if (url.scheme() != https || url.host() != platform.host() || url.port(443) != platform.port(443) ||
        !url.userInfo().isEmpty()) {
        return {};
    }
    return url;
}

bool HalvoSelectEnterpriseProjectDialog::acceptableLogo(const QString& path) {
    QByteArray bytes;
    QSize size;
    // Checks only the size limits and the header. A file whose pixel data is spoilt can pass, and
    // decoding it in readLogo may then give a null image.
    return readLogoHeader(path, &bytes, &size);
}

QImage HalvoSelectEnterpriseProjectDialog::readLogo(const QString& path, const QSize& size) {
    QByteArray bytes;
    QSize claimed;
    if (!readLogoHeader(path, &bytes, &claimed)) return {};
    // Decodes the bytes that were checked and does not open the file again, so a file replaced in
    // between cannot slip past the limits.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The picture is fitted to exactly this size, so its proportions are not kept.
    reader.setScaledSize(size);
    return reader.read();
}

void HalvoSelectEnterpriseProjectDialog::fetchLogo(QStandardItem* item, const std::string& pictureUrl) {
    namespace kt = kbusiness::transfer;
    if (!logos_ || logos_->folder().empty()) return;  // no cache folder: nowhere to keep a logo
    const QUrl url = logoUrl(platformWebUrl(), QString::fromStdString(pictureUrl));
    if (url.isEmpty()) return;
    // The same encoded form serves as the request address and in the cache key, so one logo has
    // one entry.
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    const std::string key = kLogoKeyPrefix + address;
    // Held weakly, so that a running download does not keep the bus alive after the dialog. The
    // cache is held strongly, because the callback may still have to remove a file from it.
    const std::weak_ptr<HalvoEnterpriseEventBus> bus = bus_;
    const std::shared_ptr<kutil::FileCache> cache = logos_;
    // Transfer thread; prepareCachedDownload's wrapper has filed a complete
    // download under the key before this runs.
    const kt::FinishCallback told = [bus, cache, key](uint32_t id, knet::gateway::Error errorCode,
                                                      knet::gateway::Error, const std::string& path) {
        const std::shared_ptr<HalvoEnterpriseEventBus> target = bus.lock();
        // With the dialog gone nothing is checked here; a file filed by then is tested by
        // acceptableLogo below when it is next wanted.
        if (!target || errorCode.code < 0) return;
        const QString file = QString::fromLocal8Bit(path.c_str());
        if (!acceptableLogo(file)) {
            // Not kept either: the next opening asks again.
            cache->remove(key);
            return;
        }
        Q_EMIT target->signalDownloadFinish(id, file);
    };
    std::string path;
    kt::FinishCallback finish;
    // True means that the cache already has the file, and path names it. False means that a
    // download is needed: path is then where to save it, and finish is the callback to pass on,
    // which wraps told.
    if (kt::prepareCachedDownload(logos_, key, told, path, finish)) {
        const QString file = QString::fromLocal8Bit(path.c_str());
        if (acceptableLogo(file)) {
            item->setData(file, kLogoPathRole);
            return;
        }
        // Kept by an earlier run (an error body, a spoilt file): dropped as
        // a download that is no logo is, and asked again.
        logos_->remove(key);
        // Asked again because the first call found a file and so prepared no download; this one
        // supplies the path and finish used below.
        if (kt::prepareCachedDownload(logos_, key, told, path, finish)) return;  // filed meanwhile by another
    }
    kt::HttpDownloadParams params;
    // A failed answer may have left a body at the cache path.
    params.overwrite = true;
    params.url = address;
    params.savePath = path;
    params.onFinish = finish;
    // The download may finish on the transfer thread before its id is stored here. That does no
    // harm: the bus signal is queued, so slotDownloadFinish runs from the event loop, after this
    // function has returned. The index is persistent, so it follows its row and turns invalid when
    // the row is removed.
    logoDownloads_[kt::StartHttpDownload(params)] = QPersistentModelIndex(item->index());
}

void HalvoSelectEnterpriseProjectDialog::slotDownloadFinish(TransferID requestId, const QString& filePath) {
    const auto found = logoDownloads_.find(requestId);
    // An unknown id, or a row that a newer list has replaced, is ignored. Otherwise setData
    // announces the change, and the view repaints the row with its logo.
    if (found == logoDownloads_.end() || !found->second.isValid()) return;
    enterpriseModel_->setData(found->second, filePath, kLogoPathRole);
}

void HalvoSelectEnterpriseProjectDialog::slotBtnOfficialPlatform() { QDesktopServices::openUrl(platformWebUrl()); }
