#include "appsetup.h"

#include <QThread>
#include <QtTest>

// Stands in for a QQuickWindow: the one signal FirstFrame listens to.
class SwappingWindow : public QObject
{
    Q_OBJECT
signals:
    void frameSwapped();
};

class FirstFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void waitsForTheFirstFrame();
    void renderThreadSwap();
};

void FirstFrameTest::waitsForTheFirstFrame()
{
    SwappingWindow window;
    FirstFrame first;
    QSignalSpy shown(&first, &FirstFrame::shownChanged);
    first.setWindow(&window);
    QVERIFY(!first.shown());
    QCoreApplication::processEvents();
    QVERIFY(!first.shown());

    emit window.frameSwapped();
    QVERIFY(shown.wait(10000));
    QVERIFY(first.shown());
    // later frames change nothing
    emit window.frameSwapped();
    emit window.frameSwapped();
    QCoreApplication::processEvents();
    QCOMPARE(shown.count(), 1);
}

// The render thread swaps; the QML handler must still run on the GUI thread.
void FirstFrameTest::renderThreadSwap()
{
    SwappingWindow window;
    FirstFrame first;
    QThread *handlerThread = nullptr;
    connect(&first, &FirstFrame::shownChanged, this,
            [&handlerThread] { handlerThread = QThread::currentThread(); });
    first.setWindow(&window);

    QThread *render = QThread::create([&window] { emit window.frameSwapped(); });
    render->start();
    QVERIFY(render->wait(10000));
    delete render;
    QTRY_VERIFY(first.shown());
    QCOMPARE(handlerThread, QThread::currentThread());
}

QTEST_GUILESS_MAIN(FirstFrameTest)

#include "tst_firstframe.moc"
