#include "appsetup.h"

#include "errorcodes.h"
#include "settings.h"

#include <QCoreApplication>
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

} // namespace AppSetup
