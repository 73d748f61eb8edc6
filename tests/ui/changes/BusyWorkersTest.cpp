// The window keeps painting while the page's off-main work (reading and diffing a checkpoint)
// holds every worker thread: Qt's raster engine splits large fills over Qt's global thread
// pool and waits for them, so that pool must not be the one our blocking work runs on.

#include "OffMain.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QSemaphore>

using namespace tv;

// Each worker holds its thread until the fills are done, or gives up after the shared wait bound:
// fills that needed a worker would wait for one to give up.
TEST(BusyWorkers, LargeFillsGoOnWhileEveryWorkerIsTaken) {
    const int workers = userPool()->maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    QList<QFuture<bool>> held;
    for (int i = 0; i < workers; ++i)
        held << QtConcurrent::run(userPool(), [&] {
            started.release();
            return release.tryAcquire(1, test::kWaitMs);
        });
    ASSERT_TRUE(started.tryAcquire(workers, test::kWaitMs));

    QImage image(2400, 1600, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(40, 80, 120));
        p.fillRect(image.rect(), QColor(200, 60, 30, 100));
    }
    release.release(workers);
    for (QFuture<bool>& f : held)
        EXPECT_TRUE(f.result()) << "a worker gave up before the fills were done: the fills waited for it";
    EXPECT_EQ(image.pixelColor(1200, 800).alpha(), 255);
}
