#include "app/account/login/account_login_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <limits>
#include <list>

#include "app/account/halvo_account_manager.h"
#include "app/account/login/account_form_fields.h"
#include "app/account/login/account_login_list_delegate.h"
#include "app/account/login/account_reset_password_widget.h"
#include "app/account/login/account_resources.h"
#include "app/account/login/lum_popup_msg_dialog.h"
#include "app/halvo_app_config_manager.h"
#include "app/registry/service_registry.h"
#include "net/aio/aio_error.h"
#include "net/aio/ssl_client.h"
#include "net/aio/ssl_manager.h"
#include "net/gateway/gateway_endpoints.h"
#include "net/statistics/data_statistics_interface.h"
#include "net/utils/error_text_registry.h"
#include "net/utils/url.h"
#include "ui/widgets/field_signals.h"
#include "ui/widgets/frameless_window.h"
#include "ui/widgets/lum_password_line_edit.h"
#include "ui/widgets/lum_sanity_check_edit.h"
#include "ui/widgets/lum_title_style_dialog.h"
#include "ui/widgets/lum_warning_dialog.h"
#include "ui/widgets/translated_text.h"

namespace {

using In = AccountLoginInput;

constexpr int kAccountListLimit = 10;
constexpr int kVisibleAccounts = 5;
constexpr int kAccountNameRole = Qt::UserRole + 3;
constexpr int kLockedCode = -80112;
constexpr int kToastMs = 1500;
const QSize kSelectSize(490, 334);
const QSize kAccountSize(970, 550);
const char* const kPrivateBanner = ":/HalvoClient/Resources/illustration/PrivateClouds.png";
const char* const kPublicBanner = ":/HalvoClient/Resources/illustration/PublicCloud.png";

QString t(const char* id, const char* chinese) { return translatedText("HalvoStringConstant", id, chinese); }
QString src(const char* text) { return QCoreApplication::translate("AccountLoginDialog", text); }

const char* const kPasswordNormal =
    "QLineEdit{padding-left: 12px;font: 12px;border-radius:2px;icon-size:32px 32px;border: 1px solid #C6C8CA;}";
const char* const kPasswordError =
    "QLineEdit{padding-left: 12px;font: 12px;border-radius:2px;icon-size:32px 32px;border: 1px solid red;}";
const char* const kLoginButtonStyle =
    "QPushButton{background-color: #1785E6; color: #FFFFFF; border: none; border-radius: 2px; font: 14px;}"
    "QPushButton:hover{background-color: #1476CC;}"
    "QPushButton:pressed{background-color: #0F5999;}"
    "QPushButton:disabled{background-color: #8BC2F2;}";

using AccountFormFields::codeText;

// Where a new Quorvex ID is made: the configured portal, else the
// deployment's platform site. The setting is text from outside handed to
// the browser, so only an https address with a host is opened; anything
// else gives an empty URL.
QUrl cloudPortalUrl() {
    std::string text = HalvoAppConfigManager::instance().cloudPortalUrl();
    if (text.empty()) text = kbusiness::gateway::gatewayEndpoints().platformWebUrl;
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return QUrl();
    return url;
}

QPushButton* linkButton(const QString& text, const char* colour, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton{border: none; color: %1; font: 12px;}"
                                    "QPushButton:disabled{color: #999999;}")
                         .arg(QLatin1String(colour)));
    return b;
}

}  // namespace

AccountLoginDialog::AccountLoginDialog(QWidget* parent, int mode, std::shared_ptr<HalvoAccountManager> manager)
    : LumBaseDialog(parent), manager_(manager ? std::move(manager) : ServiceRegistry::instance().accountManager()) {
    initAccountLoginResources();
    knet::utils::registerBuiltinErrorTexts();
    // Before the widgets: a change of flags re-parents the dialog, which
    // polishes every widget under it that has its own style sheet again.
    setFramelessDialogFlags();
    buildWidgets();
    addShadowEffect();
    btnLogin_->setEnabled(false);
    errorLine_->hide();
    connectWidgets();

    std::string host;
    int port = 0;
    HalvoAppConfigManager::instance().serverAddress(&host, &port);
    if (!host.empty()) {
        lineEditServerIP_->setText(QString::fromStdString(host));
        lineEditServerPort_->setText(QString::number(port));
    }

    // The account type is set with its buttons quiet: a toggle now would
    // refresh (and maybe log in) the list of the page not yet shown.
    const int last = HalvoAppConfigManager::instance().lastLoginCloud();
    if (last == -1) {
        showSelectPage();
    } else if (last == 1) {
        std::list<AccountRecord> newest;
        if (manager_) manager_->recentAccounts(newest, 1, true);
        const bool sub = !newest.empty() && !newest.front().enterpriseCode.empty();
        const QSignalBlocker b1(btnAccount_), b2(btnQuorvexId_);
        (sub ? btnAccount_ : btnQuorvexId_)->setChecked(true);
        showLoginPage(In::Cloud);
    } else {
        showLoginPage(In::Server);
    }
    // The title belongs to the selection page: the account page hides it,
    // so the expiry text shows only where the tiles are offered.
    if (mode == 2) labelTitle_->setText(t("HALVOAPP_ACCOUNT_LOGIN_EXPIRE", "token过期，请重新登录"));
    showBanner(stackedBackground_->currentIndex());
    refreshAccountList(mode);
}

AccountLoginDialog::~AccountLoginDialog() {
    hideHintBubble();
    disconnectFieldsFrom(this);
}

LumPopupMsgDialog* AccountLoginDialog::hintBubble() const { return bubble_.data(); }

void AccountLoginDialog::buildWidgets() {
    setObjectName(QStringLiteral("AccountLoginDialog"));
    setWindowTitle(src("Halvo系统"));
    setMinimumSize(kSelectSize);
    setMaximumSize(1082, 550);
    resize(1082, 550);
    QFont f = font();
    f.setFamily(QStringLiteral("Microsoft YaHei"));
    setFont(f);

    // The window itself may be translucent for its shadow: the white face is
    // a widget of its own inside the shadow's margins.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* face = new QWidget(this);
    face->setObjectName(QStringLiteral("widgetBackground"));
    face->setAttribute(Qt::WA_StyledBackground);
    face->setStyleSheet(QStringLiteral("QWidget#widgetBackground{background-color: #FFFFFF;}"));
    outer->addWidget(face);
    auto* row = new QHBoxLayout(face);
    row->setContentsMargins(5, 5, 5, 5);
    row->setSpacing(0);

    // Each widget is made in the one that holds it, not moved there once
    // built: a built tree moved under a new parent is polished again.
    stackedBackground_ = new QStackedWidget(face);
    stackedBackground_->setObjectName(QStringLiteral("stackedBackground"));
    stackedBackground_->setFixedSize(600, 540);
    for (int page = 0; page < 2; ++page) {
        auto* w = new QWidget(stackedBackground_);
        w->setObjectName(page == 0 ? QStringLiteral("pagePrivate") : QStringLiteral("pagePublic"));
        w->setAttribute(Qt::WA_StyledBackground);
        auto* l = new QVBoxLayout(w);
        auto* b = linkButton(page == 0 ? src("公有云服务") : src("私有云服务"), "#1785E6", w);
        b->setObjectName(page == 0 ? QStringLiteral("btnToPublic") : QStringLiteral("btnToPrivate"));
        b->setFixedHeight(18);
        l->addStretch();
        l->addWidget(b, 0, Qt::AlignRight);
        (page == 0 ? btnToPublic_ : btnToPrivate_) = b;
        stackedBackground_->addWidget(w);
    }
    row->addWidget(stackedBackground_);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    widgetTitle_ = new QWidget(face);
    widgetTitle_->setObjectName(QStringLiteral("widgetTitle"));
    widgetTitle_->setFixedHeight(40);
    auto* title = new QHBoxLayout(widgetTitle_);
    labelTitle_ = new QLabel(src("QuorvexHalvo"), widgetTitle_);
    labelTitle_->setObjectName(QStringLiteral("labelTitle"));
    labelTitle_->setFixedWidth(240);
    labelTitle_->setStyleSheet(QStringLiteral("QLabel{font: bold 14px; color: #333333;}"));
    btnClose_ = new QPushButton(widgetTitle_);
    btnClose_->setObjectName(QStringLiteral("btnClose"));
    btnClose_->setFixedSize(16, 16);
    btnClose_->setCursor(Qt::PointingHandCursor);
    btnClose_->setStyleSheet(QStringLiteral("QPushButton{border: none; background: transparent;"
                                            " border-image: url(:/VazEzezOR/Resources/close_normal.png);}"
                                            "QPushButton:hover{border-image: url(:/VazEzezOR/Resources/close_hover.png);}"));
    title->addWidget(labelTitle_);
    title->addStretch();
    title->addWidget(btnClose_);
    right->addWidget(widgetTitle_);

    stackedWidget_ = new QStackedWidget(face);
    stackedWidget_->setObjectName(QStringLiteral("stackedWidget"));
    stackedWidget_->setMaximumHeight(500);
    stackedWidget_->addWidget(buildSelectPage(stackedWidget_));
    stackedWidget_->addWidget(buildAccountPage(stackedWidget_));
    right->addWidget(stackedWidget_);
    right->addStretch();
    row->addLayout(right);

    stackedBackground_->setCurrentIndex(1);
    stackedWidget_->setCurrentIndex(1);
    stackedAccountWidget_->setCurrentIndex(1);
    connect(stackedBackground_, &QStackedWidget::currentChanged, this, &AccountLoginDialog::showBanner);
}

QString AccountLoginDialog::firstBannerFile() {
    // As the constructor picks the page.
    const int last = HalvoAppConfigManager::instance().lastLoginCloud();
    return QLatin1String(last == -1 || last == 1 ? kPublicBanner : kPrivateBanner);
}

void AccountLoginDialog::showBanner(int page) {
    // Each banner is a 600x540 image, decoded when its page is polished:
    // it is given to its page when that page is first current, so the one
    // that never shows is never decoded.
    QWidget* w = stackedBackground_->widget(page);
    if (!w || !w->styleSheet().isEmpty()) return;
    w->setStyleSheet(QStringLiteral("QWidget#%1{background-color: #EAF3FD; border-image: url(%2);}")
                         .arg(w->objectName(), QLatin1String(page == 0 ? kPrivateBanner : kPublicBanner)));
}

QWidget* AccountLoginDialog::buildSelectPage(QWidget* stack) {
    auto* page = new QWidget(stack);
    page->setObjectName(QStringLiteral("pageSelect"));
    auto* tiles = new QHBoxLayout(page);
    struct Tile {
        const char* name;
        const char* title;
        const char* text;
        QWidget** into;
    };
    const Tile list[] = {
        {"widgetSwitchLoginPage", "私有云服务", "登录您自己搭建的Quorvex Halvo私有云服务", &tilePrivate_},
        {"widgetSwitchCloudLoginPage", "公有云服务", "登录Quorvex公有云为您提供的云端企业安防服务", &tilePublic_},
    };
    for (const Tile& tile : list) {
        auto* w = new QWidget(page);
        w->setObjectName(QLatin1String(tile.name));
        w->setFixedSize(200, 228);
        w->setCursor(Qt::PointingHandCursor);
        w->setAttribute(Qt::WA_StyledBackground);
        w->setStyleSheet(QStringLiteral("QWidget#%1{border: 1px solid #E6E6E6; border-radius: 4px;}").arg(w->objectName()));
        auto* l = new QVBoxLayout(w);
        auto* head = new QLabel(src(tile.title), w);
        head->setStyleSheet(QStringLiteral("QLabel{font: 16px; color: #1785E6;}"));
        head->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(src(tile.text), w);
        text->setFixedSize(152, 36);
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("QLabel{font: 12px; color: #666666;}"));
        l->addStretch();
        l->addWidget(head);
        l->addWidget(text, 0, Qt::AlignHCenter);
        l->addStretch();
        tiles->addWidget(w);
        *tile.into = w;
    }
    return page;
}

QWidget* AccountLoginDialog::buildAccountPage(QWidget* stack) {
    auto* page = new QWidget(stack);
    page->setObjectName(QStringLiteral("pageAccount"));
    auto* l = new QVBoxLayout(page);
    l->setSpacing(6);

    stackedAccountWidget_ = new QStackedWidget(page);
    stackedAccountWidget_->setObjectName(QStringLiteral("stackedAccountWidget"));
    auto* server = new QWidget(stackedAccountWidget_);
    server->setObjectName(QStringLiteral("pageLogin"));
    // The server and cloud pages line up with the rows below them.
    auto* sl = new QVBoxLayout(server);
    sl->setContentsMargins(0, 0, 0, 0);
    auto* sh = new QLabel(src("登录私有云服务"), server);
    sh->setStyleSheet(QStringLiteral("QLabel{font: 16px; color: #333333;}"));
    sl->addWidget(sh);
    sl->addWidget(new QLabel(src("服务器地址"), server));
    lineEditServerIP_ = new QLineEdit(server);
    lineEditServerIP_->setObjectName(QStringLiteral("lineEditServerIP"));
    lineEditServerIP_->setFixedSize(280, 32);
    lineEditServerIP_->setMaxLength(In::kMaxHostChars);
    lineEditServerIP_->setPlaceholderText(src("地址或域名"));
    sl->addWidget(lineEditServerIP_);
    sl->addWidget(new QLabel(src("端口"), server));
    lineEditServerPort_ = new QLineEdit(server);
    lineEditServerPort_->setObjectName(QStringLiteral("lineEditServerPort"));
    lineEditServerPort_->setFixedSize(280, 32);
    lineEditServerPort_->setPlaceholderText(src("请输入Halvo WEB管理端口号"));
    lineEditServerPort_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(In::portPattern())), lineEditServerPort_));
    lineEditServerPort_->setText(QStringLiteral("8888"));
    sl->addWidget(lineEditServerPort_);
    stackedAccountWidget_->addWidget(server);

    auto* cloud = new QWidget(stackedAccountWidget_);
    cloud->setObjectName(QStringLiteral("pageCloudLogin"));
    auto* cl = new QVBoxLayout(cloud);
    cl->setContentsMargins(0, 0, 0, 0);
    auto* ch = new QLabel(src("登录公有云服务"), cloud);
    ch->setStyleSheet(QStringLiteral("QLabel{font: 16px; color: #333333;}"));
    cl->addWidget(ch);
    cl->addWidget(new QLabel(src("账号类型"), cloud));
    auto* types = new QHBoxLayout;
    btnQuorvexId_ = new QRadioButton(QStringLiteral("Quorvex ID"), cloud);
    btnQuorvexId_->setObjectName(QStringLiteral("btnQUORVEXID"));
    btnQuorvexId_->setChecked(true);
    btnAccount_ = new QRadioButton(src("子账号"), cloud);
    btnAccount_->setObjectName(QStringLiteral("btnAccount"));
    types->addWidget(btnQuorvexId_);
    types->addWidget(btnAccount_);
    types->addStretch();
    cl->addLayout(types);
    stackedAccountWidget_->addWidget(cloud);
    l->addWidget(stackedAccountWidget_);

    labelChangeable_ = new QLabel(t("HALVOAPP_ACCOUNT_ACCOUNT_HOLDER_TEXT", "用户名"), page);
    labelChangeable_->setObjectName(QStringLiteral("labelChangeable"));
    labelChangeable_->setFixedHeight(18);
    l->addWidget(labelChangeable_);
    comboAccount_ = new QComboBox(page);
    comboAccount_->setObjectName(QStringLiteral("comboAccount"));
    comboAccount_->setFixedSize(280, 32);
    comboAccount_->setEditable(true);
    comboAccount_->setInsertPolicy(QComboBox::NoInsert);
    comboAccount_->setCompleter(nullptr);
    auto* view = new QListView(comboAccount_);
    delegate_ = new AccountLoginListDelegate(view);
    delegate_->setDeleteButtonEnabled(true);
    delegate_->setMargin(11);
    view->setItemDelegate(delegate_);
    comboAccount_->setView(view);
    comboAccount_->setMaxVisibleItems(kVisibleAccounts);
    l->addWidget(comboAccount_);

    auto* passwordLabel = new QLabel(src("密码"), page);
    passwordLabel->setFixedHeight(18);
    l->addWidget(passwordLabel);
    passwordEdit_ = new LumSanityCheckEdit(page);
    passwordEdit_->setObjectName(QStringLiteral("passwordCheckEidt"));
    passwordEdit_->setFixedSize(280, 34);
    passwordEdit_->setPlaceholderText(src("密码"));
    passwordEdit_->setErrorEnabled(false);
    passwordEdit_->setErrorLabelVisible(false);
    passwordEdit_->setIconSize(QSize(0, 0));
    passwordEdit_->setIconStyleSheet(QStringLiteral("QLabel{image: url(:/HalvoClient/Resources/error.png);}"));
    passwordEdit_->setStyleSheets(QLatin1String(kPasswordNormal), QLatin1String(kPasswordError));
    passwordEdit_->lineEdit()->setEchoMode(QLineEdit::Password);
    passwordEdit_->lineEdit()->setAttribute(Qt::WA_InputMethodEnabled, false);
    // One past the longest password: the key going too far is still taken
    // back with its message, and a long paste is cut at once instead of one
    // nested change per character.
    passwordEdit_->lineEdit()->setMaxLength(In::kMaxPasswordChars + 1);
    l->addWidget(passwordEdit_);

    auto* options = new QHBoxLayout;
    btnAutoLogin_ = new QCheckBox(src("记住密码，下次自动登录"), page);
    btnAutoLogin_->setObjectName(QStringLiteral("btnAutoLogin"));
    btnAutoLogin_->setCursor(Qt::PointingHandCursor);
    btnForgetPass_ = linkButton(src("忘记密码"), "#1785E6", page);
    btnForgetPass_->setObjectName(QStringLiteral("btnForgetPass"));
    btnForgetPass_->setCursor(Qt::ArrowCursor);
    btnForgetPass_->setAttribute(Qt::WA_Hover);
    options->addWidget(btnAutoLogin_);
    options->addStretch();
    options->addWidget(btnForgetPass_);
    l->addLayout(options);

    errorLine_ = new QLabel(page);
    errorLine_->setObjectName(QStringLiteral("stAccountErrorMsg"));
    errorLine_->setMinimumSize(220, 16);
    errorLine_->setWordWrap(true);
    errorLine_->setTextFormat(Qt::PlainText);  // server texts are never markup
    errorLine_->setStyleSheet(QStringLiteral("QLabel{color: #EB5E54; font: 12px;}"));
    l->addWidget(errorLine_);

    btnLogin_ = new QPushButton(src("登录"), page);
    btnLogin_->setObjectName(QStringLiteral("btnLogin"));
    btnLogin_->setFixedSize(280, 32);
    btnLogin_->setStyleSheet(QLatin1String(kLoginButtonStyle));
    l->addWidget(btnLogin_);

    auto* reg = new QHBoxLayout;
    labelRegister_ = new QLabel(src("没有账号？"), page);
    btnRegister_ = linkButton(src("申请账号"), "#33A0FF", page);
    btnRegister_->setObjectName(QStringLiteral("btnRegister"));
    reg->addStretch();
    reg->addWidget(labelRegister_);
    reg->addWidget(btnRegister_);
    reg->addStretch();
    l->addLayout(reg);
    // The rows keep their spacing; the page's spare height goes below them.
    l->addStretch();
    return page;
}

void AccountLoginDialog::connectWidgets() {
    for (QLineEdit* e : {lineEditServerIP_, lineEditServerPort_, comboAccount_->lineEdit(),
                         static_cast<QLineEdit*>(passwordEdit_->lineEdit())})
        connect(e, &QLineEdit::textChanged, this, &AccountLoginDialog::slotLineEditTextChanged);
    for (QLineEdit* e : {comboAccount_->lineEdit(), static_cast<QLineEdit*>(passwordEdit_->lineEdit())})
        connect(e, &QLineEdit::editingFinished, this, &AccountLoginDialog::slotInputFinish);
    // Saved server accounts belong to the typed server: a new host or port
    // shows that server's list. A field only passed through (its editing
    // ends on every focus change) keeps the account and password typed.
    for (QLineEdit* e : {lineEditServerIP_, lineEditServerPort_})
        connect(e, &QLineEdit::editingFinished, this, [this] {
            if (kind_ == In::Server && isEnabled() && typedServer() != listedServer_) refreshAccountList(0);
        });
    connect(btnLogin_, &QPushButton::clicked, this, &AccountLoginDialog::slotLoginButtonClicked);
    connect(btnRegister_, &QPushButton::clicked, this, &AccountLoginDialog::slotRegisterButtonClicked);
    connect(comboAccount_, QOverload<int>::of(&QComboBox::activated), this,
            &AccountLoginDialog::slotComboboxActiveIndex);
    connect(comboAccount_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &AccountLoginDialog::slotComboAccountChanged);
    connect(btnClose_, &QPushButton::clicked, this, &AccountLoginDialog::slotExitBtnClick);
    connect(btnAccount_, &QRadioButton::toggled, this, &AccountLoginDialog::slotSwitchLoginPage);
    connect(btnQuorvexId_, &QRadioButton::toggled, this, &AccountLoginDialog::slotSwitchLoginPage);
    if (manager_)
        connect(manager_.get(), &HalvoAccountManager::signalLogin, this, &AccountLoginDialog::slotLogin,
                Qt::QueuedConnection);
    connect(delegate_, &AccountLoginListDelegate::deleteItem, this, &AccountLoginDialog::slotAccountDeleteItem);
    for (QObject* o : {static_cast<QObject*>(comboAccount_->lineEdit()), static_cast<QObject*>(btnForgetPass_),
                       static_cast<QObject*>(tilePrivate_), static_cast<QObject*>(tilePublic_),
                       static_cast<QObject*>(btnToPublic_), static_cast<QObject*>(btnToPrivate_)})
        o->installEventFilter(this);
}

bool AccountLoginDialog::subAccountSelected() const { return kind_ == In::Cloud && btnAccount_->isChecked(); }

std::string AccountLoginDialog::typedServer() const {
    QString host;
    if (In::parseServerHost(lineEditServerIP_->text(), &host) != 0) return {};
    if (!In::portAccepted(lineEditServerPort_->text())) return {};
    return host.toStdString() + ":" + lineEditServerPort_->text().toStdString();
}

int AccountLoginDialog::checkUserName(bool display) {
    QString message;
    const int code = In::checkUserName(comboAccount_->lineEdit()->text(), &message);
    if (display) showErrorMessage(code != 0, message);
    return code;
}

int AccountLoginDialog::checkPassword(bool display) {
    QString message;
    const int code = In::checkPassword(passwordEdit_->lineEdit()->text(), &message);
    if (display) {
        if (code != 0) {
            passwordEdit_->showError(message);
            showErrorMessage(true, message);
        } else {
            passwordEdit_->clearError();
        }
    }
    return code;
}

void AccountLoginDialog::refreshAccountList(int mode) {
    passwordEdit_->clearError();
    {
        const QSignalBlocker quiet(comboAccount_);
        comboAccount_->clear();
    }
    const QString holder = t("HALVOAPP_ACCOUNT_ACCOUNT_HOLDER_TEXT", "用户名");
    comboAccount_->lineEdit()->setPlaceholderText(holder);
    const bool cloudId = kind_ == In::Cloud && !btnAccount_->isChecked();
    labelChangeable_->setText(cloudId ? QStringLiteral("Quorvex ID") : holder);
    labelRegister_->setVisible(!subAccountSelected());
    btnRegister_->setVisible(!subAccountSelected());

    std::list<AccountRecord> accounts;
    if (manager_) {
        if (kind_ == In::Server) {
            // Only the typed server's accounts: no other server's password is
            // ever filled in, let alone sent. Every saved account is read, so
            // that newer logins to other servers do not push this server's
            // accounts out of its list.
            const std::string server = typedServer();
            listedServer_ = server;
            std::list<AccountRecord> all;
            if (!server.empty()) manager_->recentAccounts(all, std::numeric_limits<int>::max(), false);
            for (AccountRecord& r : all) {
                if (r.server != server) continue;
                accounts.push_back(std::move(r));
                if (static_cast<int>(accounts.size()) == kAccountListLimit) break;
            }
        } else if (cloudId) {
            manager_->recentPersonalCloudAccounts(accounts, kAccountListLimit);
        } else {
            manager_->recentEnterpriseCloudAccounts(accounts, kAccountListLimit);
        }
    }
    const QSignalBlocker quietCombo(comboAccount_);
    if (accounts.empty()) {
        comboAccount_->lineEdit()->clear();
        passwordEdit_->lineEdit()->clear();
        btnAutoLogin_->setChecked(false);
        comboAccount_->setStyleSheet(QStringLiteral("QComboBox::drop-down{width: 0px; border: none;}"));
        showErrorMessage(false);
        return;
    }
    comboAccount_->setStyleSheet(QStringLiteral(
        "QComboBox::drop-down{width: 32px; border: none;}"
        "QComboBox::down-arrow{image: url(:/HalvoClient/Resources/Common/Unfold_nor.png);}"
        "QComboBox::down-arrow:on{image: url(:/HalvoClient/Resources/Common/Unfold_active.png);}"
        "QComboBox QAbstractItemView::item{height: 32px;}"
        "QScrollBar:vertical{width: 10px;}"));
    for (const AccountRecord& r : accounts) {
        const QString name = QString::fromStdString(r.account);
        comboAccount_->addItem(QIcon(), name, name);
        const int row = comboAccount_->count() - 1;
        comboAccount_->setItemData(row, name, Qt::ToolTipRole);
        comboAccount_->setItemData(row, name, kAccountNameRole);
    }
    const AccountRecord& newest = accounts.front();
    comboAccount_->setCurrentIndex(0);
    comboAccount_->lineEdit()->setText(QString::fromStdString(newest.account));
    // A password is filled in only when the user asked to remember it.
    if (newest.savePassword || (mode == 1 && !newest.password.empty()))
        passwordEdit_->lineEdit()->setText(QString::fromStdString(newest.password));
    else
        passwordEdit_->lineEdit()->clear();
    btnAutoLogin_->setChecked(newest.autoLogin);
    slotLineEditTextChanged();
    showErrorMessage(false);
    if (mode == 1 || (mode == 0 && newest.autoLogin)) btnLogin_->click();
}

void AccountLoginDialog::showLoginPage(int kind) {
    stackedBackground_->show();
    labelTitle_->hide();
    kind_ = kind;
    stackedWidget_->setCurrentIndex(1);
    stackedAccountWidget_->setCurrentIndex(kind);
    stackedBackground_->setCurrentIndex(kind);
    stackedAccountWidget_->setFixedHeight(kind == In::Cloud ? 120 : 188);
    widgetTitle_->setFixedWidth(360);
    stackedWidget_->setFixedSize(360, 500);
    setFixedSize(kAccountSize);
    slotLineEditTextChanged();
}

void AccountLoginDialog::showSelectPage() {
    stackedWidget_->setCurrentIndex(0);
    stackedBackground_->hide();
    widgetTitle_->setFixedWidth(480);
    stackedWidget_->setFixedSize(480, 284);
    setFixedSize(kSelectSize);
}

void AccountLoginDialog::showErrorMessage(bool show, const QString& text) {
    if (show) errorLine_->setText(text);
    errorLine_->setVisible(show);
}

void AccountLoginDialog::slotLineEditTextChanged() {
    btnLogin_->setEnabled(In::loginEnabled(static_cast<In::Kind>(kind_), lineEditServerIP_->text(),
                                           lineEditServerPort_->text(), comboAccount_->lineEdit()->text(),
                                           passwordEdit_->lineEdit()->text()));
    QObject* from = sender();
    if (from == comboAccount_->lineEdit()) showErrorMessage(false);
    if (from == passwordEdit_->lineEdit()) {
        if (passwordEdit_->lineEdit()->text().size() > In::kMaxPasswordChars) {
            passwordEdit_->removeCharBeforeCursor();
            const QString message = t("HALVOAPP_ACCOUNT_INPUT_PASSWORD_TOO_LONG", "长度超出限制");
            passwordEdit_->showError(message);
            showErrorMessage(true, message);
        } else {
            showErrorMessage(false);
        }
    }
}

void AccountLoginDialog::slotInputFinish() {
    if (sender() == comboAccount_->lineEdit()) checkUserName(true);
    if (sender() == passwordEdit_->lineEdit()) checkPassword(true);
}

void AccountLoginDialog::slotComboAccountChanged(int) { passwordEdit_->lineEdit()->clear(); }

void AccountLoginDialog::slotComboboxActiveIndex(int) { showErrorMessage(false); }

void AccountLoginDialog::slotExitBtnClick() { done(ResultClosed); }

void AccountLoginDialog::slotSwitchLoginPage() {
    if (sender() == btnAccount_ || sender() == btnQuorvexId_) refreshAccountList(0);
}

void AccountLoginDialog::slotLoginButtonClicked() {
    if (!manager_ || loginPending_) return;
    if (checkUserName(true) != 0 || checkPassword(true) != 0) return;
    const bool remember = btnAutoLogin_->isChecked();
    const std::string password = passwordEdit_->lineEdit()->text().toStdString();
    const QString account = comboAccount_->lineEdit()->text();
    if (kind_ == In::Server) {
        QString host, message;
        if (In::parseServerHost(lineEditServerIP_->text(), &host, &message) != 0) {
            showErrorMessage(true, message);
            return;
        }
        const int port = lineEditServerPort_->text().toInt();
        rememberServerAddress(host.toStdString(), port);
        pendingHost_ = host.toStdString();
        pendingPort_ = port;
        manager_->loginServer(pendingHost_, port, account.toStdString(), password, remember);
    } else if (!btnAccount_->isChecked()) {
        manager_->loginCloud(account.toStdString(), password, {}, remember);
    } else {
        QString name, enterprise, message;
        if (!In::splitSubAccount(account, &name, &enterprise, &message)) {
            showErrorMessage(true, message);
            return;
        }
        manager_->loginCloud(name.toStdString(), password, enterprise.toStdString(), remember);
    }
    loginPending_ = true;
    pendingKind_ = kind_;
    showLoading(false);
}

void AccountLoginDialog::slotLogin(int code) {
    if (!loginPending_) return;  // another caller's login
    loginPending_ = false;
    hideLoading();
    if (code == 0) {
        manager_->installResponseInterceptor();
        knet::statistics::DataStatisticsInterface::instance().trackEvent(
            pendingKind_ == In::Cloud ? "AccountLogin.PublicCloud.LoginSuccess"
                                      : "AccountLogin.PrivateCloud.LoginSuccess",
            "HalvoClient/AccountLoginDialog");
        done(pendingKind_ == In::Cloud ? ResultCloud : ResultServer);
        return;
    }
    if (code == kLockedCode) {
        showErrorToast(codeText(code), kToastMs);
        return;
    }
    showErrorToast(t("HALVOAPP_ACCOUNT_LOGIN_FAILD", "登录失败"), kToastMs);
    showErrorMessage(true, certificateChanged(code)
                               ? t("HALVOAPP_ACCOUNT_SERVER_CERT_CHANGED", "服务器%1的证书已变更，已拒绝连接")
                                     .arg(QString::fromStdString(knet::utils::urlHost(pendingHost_) + ":" +
                                                                  std::to_string(pendingPort_)))
                               : codeText(code));
}

bool AccountLoginDialog::certificateChanged(int code) const {
    // A server trusted on first use accepts any certificate until one is
    // pinned; after that its certificate is refused only for another one.
    // The code says no more than that the handshake failed, as it also does
    // when the port no longer speaks TLS or the server ends the handshake
    // with an alert: only a refused certificate is a changed one.
    return pendingKind_ == In::Server && code == knet::aio::error::kHandshakeFailed &&
           !knet::aio::SSLManager::instance().pins().find(pendingHost_, pendingPort_).empty() &&
           !knet::aio::SSLClient::lastCertificateError(pendingHost_, pendingPort_).empty();
}

void AccountLoginDialog::slotRegisterButtonClicked() {
    if (kind_ == In::Server) {
        QString host;
        if (lineEditServerIP_->text().isEmpty() || lineEditServerPort_->text().isEmpty()) {
            showToast(t("HALVOAPP_ACCOUNT_INPUT_HOST_AND_PORT", "请先输入服务器地址和端口号"));
            return;
        }
        QString message;
        if (In::parseServerHost(lineEditServerIP_->text(), &host, &message) != 0) {
            showErrorMessage(true, message);
            return;
        }
        QDesktopServices::openUrl(In::registerUrl(host, lineEditServerPort_->text().toInt()));
    } else if (!subAccountSelected()) {
        // A Quorvex ID is made on the cloud's portal. Sub-accounts are made
        // by their enterprise: that page hides the button and opens nothing.
        const QUrl portal = cloudPortalUrl();
        if (!portal.isEmpty()) QDesktopServices::openUrl(portal);
    }
}

void AccountLoginDialog::slotAccountDeleteItem(int index) {
    if (!manager_ || index < 0 || index >= comboAccount_->count()) return;
    comboAccount_->hidePopup();
    // The red button on the right deletes; it is the dialog's "cancel"
    // button, so a stray Return keeps the account.
    LumWarningDialog ask(this, 3, true);
    ask.setTexts(t("HALVOAPP_ACCOUNT_MANAGEMENT_DELETE", "删除"),
                 t("HALVOAPP_ACCOUNT_MANAGEMENT_DELETE_WARNING", "确定删除账号？"), QString());
    ask.okButton()->setText(t("HALVOAPP_ACCOUNT_MANAGEMENT_CANCEL", "取消"));
    ask.okButton()->setStyleSheet(QStringLiteral(
        "QPushButton{background-color: #FFFFFF; color: #333333; border: 1px solid #CCCCCC; border-radius: 2px;}"
        "QPushButton:hover{border-color: #1492FF; color: #1492FF;}"));
    ask.cancelButton()->setText(t("HALVOAPP_ACCOUNT_MANAGEMENT_DELETE", "删除"));
    ask.cancelButton()->setStyleSheet(QStringLiteral(
        "QPushButton{background-color: #FF3B30; color: #FFFFFF; border: none; border-radius: 2px;}"
        "QPushButton:hover{background-color: #FF0000;}"));
    if (ask.exec() != 0) return;
    const std::string name = comboAccount_->itemData(index, kAccountNameRole).toString().toStdString();
    const std::string server = kind_ == In::Server ? typedServer() : std::string();
    if (manager_->deleteAccount(server, name, kind_ == In::Cloud) == 0) refreshAccountList(0);
}

void AccountLoginDialog::showHintBubble() {
    if (bubble_) return;
    bubble_ = new LumPopupMsgDialog(this);
    bubble_->setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    bubble_->setAttribute(Qt::WA_TranslucentBackground);
    const QPoint at = btnForgetPass_->mapToGlobal(
        QPoint((btnForgetPass_->width() - LumPopupMsgDialog::kWidth) / 2, -LumPopupMsgDialog::kHeight));
    bubble_->move(at);
    bubble_->show();
}

void AccountLoginDialog::hideHintBubble() {
    if (!bubble_) return;
    bubble_->hide();
    delete bubble_.data();
}

bool AccountLoginDialog::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == comboAccount_->lineEdit() && type == QEvent::FocusIn) showErrorMessage(false);
    // A press that took the focus from a server field may have started that
    // server's automatic login before it gets here: the page stays with it.
    if (loginPending_ && type == QEvent::MouseButtonPress &&
        (watched == tilePublic_ || watched == btnToPublic_ || watched == tilePrivate_ || watched == btnToPrivate_))
        return true;
    if ((watched == tilePublic_ || watched == btnToPublic_) && type == QEvent::MouseButtonPress) {
        showLoginPage(In::Cloud);
        refreshAccountList(0);
        btnForgetPass_->setCursor(Qt::ArrowCursor);
        return true;
    }
    if ((watched == tilePrivate_ || watched == btnToPrivate_) && type == QEvent::MouseButtonPress) {
        showLoginPage(In::Server);
        refreshAccountList(0);
        btnForgetPass_->setCursor(Qt::WhatsThisCursor);
        return true;
    }
    if (watched == btnForgetPass_ && kind_ == In::Cloud && !btnAccount_->isChecked() &&
        type == QEvent::MouseButtonPress) {
        openResetPasswordDialog();
        return true;
    }
    if (watched == btnForgetPass_ && (kind_ == In::Server || btnAccount_->isChecked())) {
        if (type == QEvent::HoverEnter || type == QEvent::Enter) showHintBubble();
        if (type == QEvent::HoverLeave || type == QEvent::Leave) hideHintBubble();
    }
    return LumBaseDialog::eventFilter(watched, event);
}

void AccountLoginDialog::rememberServerAddress(const std::string& host, int port) {
    // Each stored value is a synced transaction of its own, a few
    // milliseconds of the login on a busy disk: the usual login repeats the
    // stored server and writes nothing.
    HalvoAppConfigManager& config = HalvoAppConfigManager::instance();
    std::string storedHost;
    int storedPort = 0;
    config.serverAddress(&storedHost, &storedPort);
    if (storedHost != host || storedPort != port) config.setServerAddress(host, port);
}

void AccountLoginDialog::openResetPasswordDialog() {
    LumTitleStyleDialog dialog;
    dialog.setTitleText(t("HALVOAPP_ACCOUNT_RESET_PASSWORD_TITLE", "忘记密码"));
    dialog.setButtonsVisible(false, false, true);
    dialog.setContentWidget(new AccountResetPasswordWidget(nullptr, comboAccount_->lineEdit()->text(), manager_));
    // A password filled in before the reset is no longer the account's.
    if (dialog.exec() == AccountResetPasswordWidget::kResultReset) passwordEdit_->lineEdit()->clear();
}

void AccountLoginDialog::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && btnLogin_->isEnabled()) {
        slotLoginButtonClicked();
        return;
    }
    LumBaseDialog::keyPressEvent(event);
}

void AccountLoginDialog::mousePressEvent(QMouseEvent* event) { moveWindowByMousePress(this, this, event); }

// Qt makes a widget window GL-capable unless told otherwise, so that GL-drawn
// children could be composed into it; on X11 that has the window's making
// choose a GLX visual, which needs the display's GLX set up and the GL
// driver loaded first (tens of milliseconds, which the start-up does on a
// thread of its own). Nothing in this dialog draws with GL: its window is a
// raster one, made without GLX, so the first window of the start-up shows
// without waiting for the driver. Only the surface differs; what is drawn
// and how it reaches the screen is the same.
void AccountLoginDialog::setVisible(bool visible) {
    if (visible && !testAttribute(Qt::WA_WState_Created)) {
        if (QWindow* window = windowHandle()) {
            window->setSurfaceType(QSurface::RasterSurface);
        } else {
            // The window object is made with the widget's native window and
            // reads the attribute then.
            const bool forced = QCoreApplication::testAttribute(Qt::AA_ForceRasterWidgets);
            QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, true);
            create();
            QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, forced);
        }
    }
    LumBaseDialog::setVisible(visible);
}

void AccountLoginDialog::showEvent(QShowEvent* event) {
    setFocus(Qt::OtherFocusReason);
    LumBaseDialog::showEvent(event);
    centreOnScreen();
}

void AccountLoginDialog::resizeEvent(QResizeEvent* event) {
    LumBaseDialog::resizeEvent(event);
    centreOnScreen();
}

void AccountLoginDialog::centreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}
