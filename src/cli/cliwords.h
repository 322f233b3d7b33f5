#pragma once

#include <QString>

// The words the window shows for phases and results, for the command line. They keep the
// window's context ("MainWindow"), so that its translations apply here too.
namespace CliWords {

// What a run is doing (UpdaterNs::Phase): "Downloading the update...".
QString phase(int phase);
// A machine name of the phase for --json: "downloading", "updating_firmware", ...
QString phaseName(int phase);
// What a flash in progress writes: "Updating the firmware...", by its image (or phase).
QString progress(const QString &image, int phase);
// The words of a run's result code. chosenPackage: the run flashed a file of the user's, so
// a refused package is that file, not a download. For an access error, errorName says which
// words (the link refused, or held by another program).
QString result(int code, bool chosenPackage, const QString &errorName = QString());
// "Update done" with the version the sensor now runs, when it told one.
QString done(const QString &version);

} // namespace CliWords
