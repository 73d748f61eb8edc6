// What the window takes from a launcher's startup id: the time of the launch, for a window
// manager that prevents focus stealing, and the pieces the "remove" message is sent in.

#include "WindowActivation.h"

#include <gtest/gtest.h>

using namespace tv::ui;

TEST(ActivationTest, TheLaunchTimeComesFromTheIdsLastTimeField) {
    const struct {
        QByteArray id;
        quint32 time;
    } cases[] = {
        {"gnome-shell-1234-host-app-0_TIME5678", 5678},
        {"host;1234567;0;0_TIME4294967295", 4294967295u},
        {"a_TIME1_TIME2", 2},
        {"no-time-here", 0},
        {"x_TIME", 0},
        {"x_TIME12ab", 0},
        {"x_TIME-5", 0},
        {"x_TIME4294967296", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(startupIdTime(c.id), c.time);
    }
}

TEST(ActivationTest, AMessageIsSentInPiecesOfTwentyBytesEndingInNul) {
    for (const QByteArray& message :
         {QByteArray("remove: ID=a"), QByteArray(19, 'm'), QByteArray(20, 'm'), QByteArray(45, 'm')}) {
        SCOPED_TRACE(message.size());
        const QList<QByteArray> pieces = startupMessagePieces(message);
        ASSERT_EQ(pieces.size(), message.size() / 20 + 1);
        QByteArray joined;
        for (const QByteArray& p : pieces) {
            EXPECT_EQ(p.size(), 20);
            joined += p;
        }
        EXPECT_EQ(joined.left(message.size()), message);
        EXPECT_EQ(joined.mid(message.size()), QByteArray(joined.size() - message.size(), '\0'));
    }
}
