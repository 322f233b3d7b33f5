#include "appsetup.h"

#include "errorcodes.h"

#include <QtQml>

namespace AppSetup {

void registerResultCodes()
{
    qmlRegisterUncreatableMetaObject(UpdaterNs::staticMetaObject, "updater.codes", 1, 0,
                                     "ErrorCodes", QStringLiteral("Error: only enums"));
}

void registerUiTypes()
{
    qmlRegisterType<FirstFrame>("updater.ui", 1, 0, "FirstFrame");
}

} // namespace AppSetup

FirstFrame::FirstFrame(QObject *parent)
    : QObject(parent)
{}

void FirstFrame::setWindow(QObject *window)
{
    if (window == m_window)
        return;
    disconnect(m_connection);
    m_window = window;
    // Queued: the render thread emits, the handler runs on this object's (the GUI) thread.
    if (window && !m_shown)
        m_connection = connect(window, SIGNAL(frameSwapped()), this, SLOT(frameSwapped()),
                               Qt::QueuedConnection);
    emit windowChanged();
}

void FirstFrame::frameSwapped()
{
    disconnect(m_connection);
    if (m_shown)
        return;
    m_shown = true;
    emit shownChanged();
}
