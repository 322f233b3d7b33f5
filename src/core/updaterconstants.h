#pragma once

#include <QString>

// Fixed locations of what an online update fetches and keeps, and the settings they are
// built from. Each setting is a compiled default that an environment variable of the same
// name overrides; values are read once, on first use.
namespace UpdaterConstants {

// ORVIK_FIRMWARE_HOST: host of the firmware server, may carry a port ("host:8443").
const QString &firmwareHost();
// ORVIK_WEBSITE_URL: the maker's web site, opened by a click on the logo.
const QString &websiteUrl();
// ORVIK_DFU_TOOL: the DFU tool's program ("util.exe" on Windows, "nrfutil" elsewhere).
const QString &dfuToolProgram();

// "https://" + firmware host + "/files/updater/app_builds.txt"
const QString &buildListUrl();

// The download folder and the files in it; resolved once, on first use, after the
// application object exists. It is "dl" in the working folder, unless the program runs from
// its install folder, the working folder is the home folder, or "dl" cannot be created or
// written there: then it is "dl" in the user's cache folder (QStandardPaths::CacheLocation).
const QString &downloadDir();
const QString &buildListFile();  // download folder + native separator + "app_builds.txt"
const QString &appPackageFile(); // download folder + native separator + "app.zip"
const QString &blPackageFile();  // download folder + native separator + "bl.zip"

} // namespace UpdaterConstants
