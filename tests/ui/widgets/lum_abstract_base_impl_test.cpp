#include "ui/widgets/lum_abstract_base_impl.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "ui/widgets/lum_base_dialog.h"
#include "ui/widgets/lum_base_widget.h"
#include "ui/widgets/lum_progress_dialog.h"
#include "ui/widgets/lum_shadow_effect.h"

namespace {

// One step on the overlay of a fresh widget and what must hold after it.
struct Step {
    enum Op { kShowDisabled, kShowEnabled, kHide, kInit } op;
    int count;
    bool overlayExists;
    bool loading;
    bool ownerEnabled;
};

struct Row {
    const char* name;
    std::vector<Step> steps;
};

void apply(LumBaseWidget& w, Step::Op op) {
    switch (op) {
    case Step::kShowDisabled: w.showLoading(false); break;
    case Step::kShowEnabled: w.showLoading(true); break;
    case Step::kHide: w.hideLoading(); break;
    case Step::kInit: w.initLoading(QString()); break;
    }
}

TEST(LumAbstractBaseImplOverlay, CounterRows) {
    const std::vector<Row> rows = {
        {"hide without show", {{Step::kHide, 0, false, false, true}}},
        {"nested pair keeps it until the last hide",
         {{Step::kShowDisabled, 1, true, true, false},
          {Step::kShowDisabled, 2, true, true, false},
          {Step::kHide, 1, true, true, false},
          {Step::kHide, 0, true, false, true}}},
        {"surplus hides are harmless",
         {{Step::kShowEnabled, 1, true, true, true}, {Step::kHide, 0, true, false, true}, {Step::kHide, 0, true, false, true}}},
        {"init alone is not loading", {{Step::kInit, 0, true, false, true}, {Step::kHide, 0, true, false, true}}},
        {"enabled show leaves the owner usable", {{Step::kShowEnabled, 1, true, true, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LumBaseWidget w;
        w.resize(300, 200);
        w.show();
        for (size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = row.steps[i];
            apply(w, s.op);
            EXPECT_EQ(w.loadingCount(), s.count);
            EXPECT_EQ(w.loadingOverlay() != nullptr, s.overlayExists);
            EXPECT_EQ(w.isLoading(), s.loading);
            EXPECT_EQ(w.isEnabled(), s.ownerEnabled);
        }
    }
}

TEST(LumAbstractBaseImplOverlay, InitAfterTheOverlayExistsKeepsTheDefaultAnimation) {
    LumBaseWidget w;
    w.showLoading(true);
    w.initLoading(QStringLiteral(":/elsewhere/other.gif"));
    EXPECT_EQ(w.loadingOverlay()->animationPath(), QString::fromLatin1(LumProgressDialog::kDefaultAnimation));
    LumBaseWidget v;
    v.initLoading(QStringLiteral(":/elsewhere/other.gif"));
    EXPECT_EQ(v.loadingOverlay()->animationPath(), QStringLiteral(":/elsewhere/other.gif"));
}

TEST(LumAbstractBaseImplOverlay, CoversTheOwnerAndCentresItsAnimation) {
    LumBaseDialog d;
    d.resize(400, 300);
    d.show();
    d.showLoading(false);
    d.resize(500, 320);
    LumProgressDialog* overlay = d.loadingOverlay();
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 500, 320));
    EXPECT_FALSE(overlay->isWindow());
    EXPECT_TRUE(overlay->animation()->isValid()) << "the default animation is in the resources";
    const QLabel* label = overlay->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), QRect((500 - 60) / 2, (320 - 60) / 2, 60, 60));
}

TEST(LumAbstractBaseImplFrame, FramelessFlagsAndShadow) {
    LumBaseDialog d;
    auto* layout = new QVBoxLayout(&d);
    d.setFramelessDialogFlags();
    EXPECT_EQ(d.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    d.addShadowEffect();
    // Offscreen windows keep their alpha, so the shadow is there.
    EXPECT_NE(qobject_cast<LumShadowEffect*>(d.graphicsEffect()), nullptr);
    EXPECT_TRUE(d.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(layout->contentsMargins(), QMargins(5, 5, 5, 5));
}

}  // namespace
