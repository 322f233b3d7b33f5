/*
 * Gives the application object its identity and installs the translators; the application object
 * has to exist before installTranslations() is called, since it owns them.
 */
#include "appinfo.h"

#include "settings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace AppSetup {

void setApplicationInfo()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvik"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("orvik.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvik updater"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVIK_VERSION));
}

// Tries the file names for the locale's languages, from the most specific to the shorter ones,
// such as name_de_DE.qm before name_de.qm.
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
    // Installed last because Qt asks the newest translator first, so the program's own words win.
    // Only this result is returned; missing Qt texts do not count.
    return install(locale, QStringLiteral("orvik-updater"), QStringLiteral(":/i18n"));
}

} // namespace AppSetup
