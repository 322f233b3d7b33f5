/*
 * Checks when AfterFirstPaint::run calls its function: from the event loop when no window is
 * there, once the window is exposed when one is about to show, and not at all when the context
 * object has been destroyed first.
 */
#include "afterfirstpaint.h"

#include <QWindow>
#include <QtTest>

// Start-up work waits for the window about to show, so that its first frame comes first.
class AfterFirstPaintTest : public QObject
{
    Q_OBJECT

private slots:
    void withoutWindowRunsFromEventLoop();
    void waitsUntilWindowExposed();
    void goneContextRunsNothing();
};

void AfterFirstPaintTest::withoutWindowRunsFromEventLoop()
{
    QObject context;
    int runs = 0;
    AfterFirstPaint::run(&context, [&runs] { ++runs; });
    QCOMPARE(runs, 0);
    QTRY_COMPARE(runs, 1);
    // Keeps the event loop going after the first run, so that a second one would show in the
    // count.
    QTest::qWait(20);
    QCOMPARE(runs, 1);
}

void AfterFirstPaintTest::waitsUntilWindowExposed()
{
    QObject context;
    QWindow window;
    window.resize(200, 100);
    int runs = 0;
    bool exposedAtRun = false;
    AfterFirstPaint::run(&context, [&] {
        ++runs;
        exposedAtRun = window.isExposed();
    });
    window.show();
    QTRY_COMPARE(runs, 1);
    QVERIFY(exposedAtRun);
}

void AfterFirstPaintTest::goneContextRunsNothing()
{
    int runs = 0;
    {
        QObject context;
        AfterFirstPaint::run(
            &context, [&runs] { ++runs; }, 10);
    }
    QTest::qWait(50);
    QCOMPARE(runs, 0);
}

QTEST_MAIN(AfterFirstPaintTest)
#include "tst_afterfirstpaint.moc"
