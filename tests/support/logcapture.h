#pragma once

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

// Records every line written to the Qt message log while it lives, and passes each one on to
// the handler that was there before (so QTest::ignoreMessage and the test output still work).
// One at a time per process.
//
//     LogCapture log;
//     ... run the code ...
//     QCOMPARE(log.messages(), QStringList{"Error in download:  \"...\""});
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // The text of each message, as the logging call produced it.
    QStringList messages() const;
    QStringList messages(QtMsgType type) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text);

    mutable QMutex m_mutex;
    QList<QPair<QtMsgType, QString>> m_messages;
    QtMessageHandler m_previous = nullptr;
};
