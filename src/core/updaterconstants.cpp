#include "updaterconstants.h"

#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace UpdaterConstants {

namespace {
QString setting(const char *name, const char *compiledDefault)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(compiledDefault) : value;
}

bool runsFromInstallDir()
{
    const QString installDir = QFileInfo(QStringLiteral(ORVIK_INSTALL_BINDIR)).canonicalFilePath();
    return !installDir.isEmpty() &&
           QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath() == installDir;
}

// A desktop launcher starts programs in the home folder: nothing goes there but the
// standard locations.
bool inHomeFolder()
{
    return QFileInfo(QDir::currentPath()).canonicalFilePath() ==
           QFileInfo(QDir::homePath()).canonicalFilePath();
}

bool writableFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    QTemporaryFile probe(path + QStringLiteral("/.write-check-XXXXXX"));
    return probe.open();
}

QString resolveDownloadDir()
{
    const QString local = QStringLiteral("dl");
    if (!runsFromInstallDir() && !inHomeFolder() && writableFolder(local))
        return local;
    const QString cache =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/dl");
    QDir().mkpath(cache);
    return QDir::toNativeSeparators(cache);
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
    static const QString value = resolveDownloadDir();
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
