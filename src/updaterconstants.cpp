#include "updaterconstants.h"

#include "settings.h"

#include <QDir>

namespace UpdaterConstants {

namespace {
QString setting(const char *name, const char *compiledDefault)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(compiledDefault) : value;
}
} // namespace

const QString &firmwareHost()
{
    static const QString value = setting("ORVIK_FIRMWARE_HOST", ORVIK_DEFAULT_FIRMWARE_HOST);
    return value;
}

const QString &websiteUrl()
{
    static const QString value = setting("ORVIK_WEBSITE_URL", ORVIK_DEFAULT_WEBSITE_URL);
    return value;
}

const QString &dfuToolProgram()
{
    static const QString value = setting("ORVIK_DFU_TOOL", ORVIK_DEFAULT_DFU_TOOL);
    return value;
}

const QString &buildListUrl()
{
    static const QString value = QStringLiteral("https://") + firmwareHost() +
                                 QStringLiteral("/files/updater/app_builds.txt");
    return value;
}

const QString &downloadDir()
{
    static const QString value = QStringLiteral("dl");
    return value;
}

const QString &buildListFile()
{
    static const QString value =
        downloadDir() + QDir::separator() + QStringLiteral("app_builds.txt");
    return value;
}

const QString &appPackageFile()
{
    static const QString value = downloadDir() + QDir::separator() + QStringLiteral("app.zip");
    return value;
}

const QString &blPackageFile()
{
    static const QString value = downloadDir() + QDir::separator() + QStringLiteral("bl.zip");
    return value;
}

} // namespace UpdaterConstants
