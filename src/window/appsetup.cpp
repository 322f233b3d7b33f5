#include "appsetup.h"

#include "errorcodes.h"
#include "settings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QtQml>

namespace AppSetup {

void setApplicationInfo()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvik"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orvik.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvik updater"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVIK_VERSION));
}

void registerResultCodes()
{
    qmlRegisterUncreatableMetaObject(UpdaterNs::staticMetaObject, "updater.codes", 1, 0,
                                     "ErrorCodes", QStringLiteral("Error: only enums"));
}

void registerUiTypes()
{
    qmlRegisterType<FirstFrame>("updater.ui", 1, 0, "FirstFrame");
}

static bool install(const QLocale &locale, const QString &name, const QString &folder)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, name, QStringLiteral("_"), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

bool installTranslations(const QLocale &locale)
{
    // Qt's own texts (the dialogs' buttons) are optional: Debian ships them separately.
    const QString qtFolder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    for (const char *name : {"qtbase", "qtdeclarative", "qtquickcontrols"})
        install(locale, QLatin1String(name), qtFolder);
    return install(locale, QStringLiteral("orvik-updater"), QStringLiteral(":/i18n"));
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
