// The application's style draws the overflow arrows of menu and tool bars as Fusion does, in
// either direction, though it reads them only when they are first drawn.

#include "AppStyle.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QStyleFactory>
#include <QStyleOption>

#include <memory>

using tv::ui::AppStyle;

TEST(AppStyle, OverflowArrowsAreFusionsInBothDirections) {
    AppStyle ours;
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    for (QStyle::StandardPixmap sp :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton})
        for (Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
            QStyleOption option;
            option.direction = direction;
            const QIcon mine = ours.standardIcon(sp, &option);
            const QIcon theirs = fusion->standardIcon(sp, &option);
            ASSERT_FALSE(theirs.isNull());
            EXPECT_FALSE(mine.isNull());
            EXPECT_EQ(mine.availableSizes(), theirs.availableSizes()) << sp << " " << direction;
            for (int size : {16, 32}) {
                const QImage a = mine.pixmap(size).toImage();
                const QImage b = theirs.pixmap(size).toImage();
                EXPECT_FALSE(a.isNull());
                EXPECT_EQ(a, b) << "arrow " << sp << " direction " << direction << " size " << size;
                // A copy of the icon draws the same.
                EXPECT_EQ(QIcon(mine).pixmap(size).toImage(), b);
            }
        }
    // Every other icon comes straight from Fusion.
    EXPECT_EQ(ours.standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32).toImage(),
              fusion->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32).toImage());
}
