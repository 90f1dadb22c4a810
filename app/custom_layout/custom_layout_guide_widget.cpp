#include "app/custom_layout/custom_layout_guide_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

constexpr const char* kResources = ":/Common/customLayout/Resources/";
constexpr int kContentWidth = 642;
constexpr int kContentHeight = 497;
constexpr int kPictureWidth = 290;
constexpr int kPictureHeight = 194;
constexpr const char* kChosenColour = "#333333";
constexpr const char* kOtherColour = "#666666";

enum ExampleKind { kMultiSensor = 0, kCorridor = 1 };

QString resource(const char* name) { return QString::fromLatin1(kResources) + QLatin1String(name); }

QWidget* rule(const QString& name, int width, int height, const char* colour, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setFixedSize(width, height);
    line->setStyleSheet(QStringLiteral("QWidget#%1{background-color: %2;}").arg(name, QLatin1String(colour)));
    return line;
}

QLabel* caption(const QString& name, const QString& text, int width, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QLabel{font-size: 12px; color: #666666;}"));
    return label;
}

QWidget* examplePage(const char* before, const char* after, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const char* picture : {before, after}) {
        auto* label = new QLabel(page);
        label->setFixedSize(kPictureWidth, kPictureHeight);
        label->setPixmap(QPixmap(resource(picture)));
        label->setScaledContents(true);
        row->addWidget(label);
        if (picture == before) row->addStretch(1);
    }
    return page;
}

void setTextColour(QPushButton* button, const char* colour) {
    button->setStyleSheet(QStringLiteral("QPushButton{border: none; background: transparent; font-size: 12px; "
                                         "color: %1;}")
                              .arg(QLatin1String(colour)));
}

}  // namespace

CustomLayoutGuideWidget::CustomLayoutGuideWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CustomLayoutGuideWidget"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#CustomLayoutGuideWidget { background-color: #FFFFFF; }"));
    resize(824, 600);

    // Placed by hand rather than by a layout, so the block's size never
    // becomes a minimum of the video page that hosts the guide.
    content = new QWidget(this);
    content->setObjectName(QStringLiteral("contentWidget"));
    content->setFixedSize(kContentWidth, kContentHeight);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    btnSetting = new QPushButton(content);
    btnSetting->setObjectName(QStringLiteral("btnSetting"));
    btnSetting->setCursor(Qt::PointingHandCursor);
    btnSetting->setFixedSize(560, 120);
    btnSetting->setStyleSheet(
        QStringLiteral("QPushButton{border: none; border-image: url(%1);}").arg(resource("preview_custom_layout.png")));
    column->addWidget(btnSetting, 0, Qt::AlignHCenter);
    connect(btnSetting, &QPushButton::clicked, this, &CustomLayoutGuideWidget::signalSettingCustomLayout);
    column->addSpacing(48);

    buildExample(content);
    showExample(kMultiSensor);
    content->move(0, 0);
}

void CustomLayoutGuideWidget::buildExample(QWidget* parent) {
    auto* column = static_cast<QVBoxLayout*>(parent->layout());

    auto* heading = new QHBoxLayout();
    heading->setSpacing(0);
    heading->addStretch(1);
    heading->addWidget(rule(QStringLiteral("lineExampleLeft"), 232, 2, "#E6E6E6", parent), 0, Qt::AlignVCenter);
    auto* labelExample = new QLabel(tr("效果示例"), parent);
    labelExample->setObjectName(QStringLiteral("labelExample"));
    labelExample->setFixedSize(60, 18);
    labelExample->setAlignment(Qt::AlignCenter);
    labelExample->setStyleSheet(QStringLiteral("QLabel{font-size: 12px; color: #999999;}"));
    heading->addWidget(labelExample);
    heading->addWidget(rule(QStringLiteral("lineExampleRight"), 232, 2, "#E6E6E6", parent), 0, Qt::AlignVCenter);
    heading->addStretch(1);
    column->addLayout(heading);
    column->addSpacing(24);

    auto kindButton = [parent](const QString& name, const QString& text) {
        auto* button = new QPushButton(text, parent);
        button->setObjectName(name);
        button->setFixedSize(90, 18);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    btnMultiSensor = kindButton(QStringLiteral("btnMultiSensor"), tr("双目拼接摄像机"));
    btnCorridor = kindButton(QStringLiteral("btnCorridor"), tr("走廊模式摄像机"));
    lineMultiSensor = rule(QStringLiteral("lineMultiSensor"), 90, 3, "#1785E6", parent);
    lineCorridor = rule(QStringLiteral("lineCorridor"), 90, 3, "#1785E6", parent);
    auto* kinds = new QHBoxLayout();
    kinds->setSpacing(40);
    kinds->addStretch(1);
    for (auto [button, line] : {std::pair<QPushButton*, QWidget*>{btnMultiSensor, lineMultiSensor},
                                std::pair<QPushButton*, QWidget*>{btnCorridor, lineCorridor}}) {
        auto* kind = new QVBoxLayout();
        kind->setSpacing(0);
        kind->addWidget(button);
        kind->addWidget(line);
        // A hidden underline keeps its place, so the buttons do not jump.
        QSizePolicy policy = line->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        line->setSizePolicy(policy);
        kinds->addLayout(kind);
        connect(button, &QPushButton::clicked, this, &CustomLayoutGuideWidget::slotButtonClick);
    }
    kinds->addStretch(1);
    column->addLayout(kinds);
    column->addSpacing(24);

    auto* captions = new QHBoxLayout();
    captions->setSpacing(0);
    captions->addWidget(caption(QStringLiteral("labelBeforeSet"), tr("自定义前"), kPictureWidth, parent));
    captions->addStretch(1);
    labelAfterSet = caption(QStringLiteral("labelAfterSet"), QString(), kPictureWidth, parent);
    captions->addWidget(labelAfterSet);
    column->addLayout(captions);
    column->addSpacing(12);

    exampleWidget = new QStackedWidget(parent);
    exampleWidget->setObjectName(QStringLiteral("exampleWidget"));
    exampleWidget->setFixedSize(640, kPictureHeight);
    exampleWidget->addWidget(examplePage("binocular_before.png", "binocular_after.png", exampleWidget));
    exampleWidget->addWidget(examplePage("corridor_before.png", "corridor_after.png", exampleWidget));
    column->addWidget(exampleWidget, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void CustomLayoutGuideWidget::slotButtonClick() {
    const QObject* from = sender();
    if (from == btnMultiSensor) {
        showExample(kMultiSensor);
    } else if (from == btnCorridor) {
        showExample(kCorridor);
    }
}

void CustomLayoutGuideWidget::showExample(int kind) {
    const bool multiSensor = kind == kMultiSensor;
    exampleWidget->setCurrentIndex(kind);
    lineMultiSensor->setVisible(multiSensor);
    lineCorridor->setVisible(!multiSensor);
    setTextColour(btnMultiSensor, multiSensor ? kChosenColour : kOtherColour);
    setTextColour(btnCorridor, multiSensor ? kOtherColour : kChosenColour);
    labelAfterSet->setText(multiSensor ? tr("自定义后（将左右两个画面合并）") : tr("自定义后（将上下两个画面合并）"));
}

void CustomLayoutGuideWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content->move(std::max(0, (width() - content->width()) / 2), std::max(0, (height() - content->height()) / 2));
}
