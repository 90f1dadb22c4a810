#include "ui/widgets/lum_warning_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "ui/widgets/lum_look_settings.h"
#include "ui/widgets/lum_warning_info_dialog.h"

namespace {

const QString kWarning = QStringLiteral(":/VazEzezOR/Resources/Msg/Warning.png");
const QString kSuccess = QStringLiteral(":/VazEzezOR/Resources/Common/success_middle.png");
const QString kError = QStringLiteral(":/VazEzezOR/Resources/Common/device_alert.png");

bool shows(const QLabel* label, const QString& path) {
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    if (shown.isNull()) return false;
    return shown.toImage() == QPixmap(path).toImage();
}

bool showsNothing(const QLabel* label) { return label->pixmap(Qt::ReturnByValue).isNull(); }

class LumWarningDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = lumLookSettings();
        lumLookSettings().warningIconPath = kWarning;
        lumLookSettings().successIconPath = kSuccess;
        lumLookSettings().errorIconPath = kError;
    }
    void TearDown() override { lumLookSettings() = saved; }
    LumLookSettings saved;
};

TEST_F(LumWarningDialogTest, IconsByType) {
    struct Row {
        int type;
        bool shown;
        int side;
        QString image;  // empty: no image
    };
    const std::vector<Row> rows = {
        {1, true, 48, kWarning}, {4, true, 48, kSuccess}, {2, true, 48, kError}, {0, true, 48, kError},
        {9, true, 48, kError},   {3, false, 48, kError},  {5, true, 16, {}},     {7, true, 16, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        LumWarningDialog d(nullptr, row.type, false);
        const QLabel* icon = d.body()->imageLabel();
        EXPECT_EQ(!icon->isHidden(), row.shown);
        EXPECT_EQ(icon->size(), QSize(row.side, row.side));
        if (row.image.isEmpty()) {
            EXPECT_TRUE(showsNothing(icon));
        } else {
            EXPECT_TRUE(shows(icon, row.image));
        }
    }
}

// Both message dialogs: OK always, Cancel only when asked; Escape and the
// close button end with 2, OK with 1 and Cancel with 0. `run` sets the
// title "T" and the main text "main" and runs the dialog.
template <class Dialog, class Run, class MainText>
void checkButtonsAndWaysOut(Run run, MainText mainText) {
    Dialog okOnly(nullptr, 1, false);
    EXPECT_FALSE(okOnly.okButton()->isHidden());
    EXPECT_TRUE(okOnly.cancelButton()->isHidden());
    EXPECT_EQ(okOnly.windowFlags(), Qt::Window | Qt::FramelessWindowHint);

    QTimer::singleShot(0, &okOnly, [&] { QTest::keyClick(&okOnly, Qt::Key_Escape); });
    EXPECT_EQ(run(okOnly), 2);
    EXPECT_EQ(okOnly.titleLabel()->text(), QStringLiteral("T"));
    EXPECT_EQ(okOnly.windowTitle(), QStringLiteral("T"));
    EXPECT_EQ(mainText(okOnly), QStringLiteral("main"));
    QTimer::singleShot(0, &okOnly, [&] { okOnly.exitButton()->click(); });
    EXPECT_EQ(run(okOnly), 2);
    QTimer::singleShot(0, &okOnly, [&] { okOnly.okButton()->click(); });
    EXPECT_EQ(run(okOnly), 1);

    Dialog withCancel(nullptr, 1, true);
    EXPECT_FALSE(withCancel.cancelButton()->isHidden());
    QTimer::singleShot(0, &withCancel, [&] { withCancel.cancelButton()->click(); });
    EXPECT_EQ(run(withCancel), 0);
}

TEST_F(LumWarningDialogTest, OkOnlyUnlessAskedAndEveryWayOut) {
    {
        SCOPED_TRACE("LumWarningDialog");
        checkButtonsAndWaysOut<LumWarningDialog>(
            [](LumWarningDialog& d) { return d.exec(QStringLiteral("T"), QStringLiteral("main"), QStringLiteral("minor")); },
            [](LumWarningDialog& d) { return d.body()->mainLabel()->text(); });
    }
    {
        SCOPED_TRACE("LumWarningInfoDialog");
        checkButtonsAndWaysOut<LumWarningInfoDialog>(
            [](LumWarningInfoDialog& d) { return d.exec(QStringLiteral("T"), QStringLiteral("main")); },
            [](LumWarningInfoDialog& d) { return d.body()->messageLabel()->text(); });
    }
}

TEST_F(LumWarningDialogTest, TextsArePlain) {
    LumWarningDialog d(nullptr, 2, false);
    d.setTexts(QStringLiteral("t"), QStringLiteral("<a href='x'>main</a>"), QStringLiteral("<b>minor</b>"));
    EXPECT_EQ(d.body()->mainLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(d.body()->minorLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(d.titleLabel()->textFormat(), Qt::PlainText);
    LumWarningInfoDialog info(nullptr, 1, false);
    info.setTexts(QStringLiteral("t"), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(info.body()->messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(info.body()->messageLabel()->text(), QStringLiteral("<b>x</b>"));
}

TEST(LumWarningInfoDialogIcons, ByTypeAndKeptForOthers) {
    struct Row {
        int type;
        bool shown;
        QString image;
    };
    const std::vector<Row> rows = {
        {1, true, QStringLiteral(":/VazEzezOR/Resources/Common/device_alert.png")},
        {2, true, QStringLiteral(":/VazEzezOR/Resources/Msg/Warning.png")},
        {4, true, QStringLiteral(":/VazEzezOR/Resources/Common/success_middle.png")},
        {3, false, {}},
        {0, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        LumWarningInfoDialog d(nullptr, row.type, false);
        const QLabel* icon = d.body()->imageLabel();
        EXPECT_EQ(!icon->isHidden(), row.shown);
        EXPECT_EQ(icon->size(), QSize(16, 16));
        if (row.shown) {
            EXPECT_EQ(row.image.isEmpty(), showsNothing(icon));
        }
        if (!row.image.isEmpty()) {
            EXPECT_TRUE(shows(icon, row.image));
        }
    }
    LumWarningInfoWidget w(nullptr, 2);
    w.setIconType(3);
    EXPECT_TRUE(w.imageLabel()->isHidden());
    w.setIconType(0);
    EXPECT_FALSE(w.imageLabel()->isHidden());
    EXPECT_TRUE(shows(w.imageLabel(), QStringLiteral(":/VazEzezOR/Resources/Msg/Warning.png")));
}

}  // namespace
