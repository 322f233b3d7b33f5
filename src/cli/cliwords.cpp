/*
 * Turns phase numbers and result codes into text: translated sentences for people from phase(),
 * progress(), result() and done(), and fixed untranslated words for machines from phaseName(). The
 * functions share no state and do not call one another; each maps its arguments to a string. The
 * English text in a translate() call is, with its context, the key of its translation, so
 * rewording it here alone leaves that sentence in English. Unknown numbers are handled
 * differently: phase() and progress() fall back to a general sentence, phaseName() to the number
 * itself and result() to a null string.
 */
#include "cliwords.h"

#include "errorcodes.h"

#include <QCoreApplication>

namespace CliWords {

// Phases without a case of their own, PHASE_IDLE among them, get the general sentence at the end,
// so a caller has words to show for an unexpected number too.
QString phase(int phase)
{
    switch (phase) {
    case UpdaterNs::PHASE_DOWNLOADING:
        return QCoreApplication::translate("MainWindow", "Downloading the update...");
    case UpdaterNs::PHASE_RESTARTING:
        return QCoreApplication::translate("MainWindow", "Restarting the sensor...");
    case UpdaterNs::PHASE_UPDATING_BOOTLOADER:
        return QCoreApplication::translate("MainWindow", "Updating the bootloader...");
    case UpdaterNs::PHASE_UPDATING_FIRMWARE:
        return QCoreApplication::translate("MainWindow", "Updating the firmware...");
    case UpdaterNs::PHASE_CHECKING_SENSOR:
        return QCoreApplication::translate("MainWindow", "Checking the sensor...");
    }
    return QCoreApplication::translate("MainWindow", "Update in progress...");
}

// These words stay out of translate() so that a script reads the same ones under every locale.
// Changing a literal changes the --json interface.
QString phaseName(int phase)
{
    switch (phase) {
    case UpdaterNs::PHASE_IDLE:
        return QStringLiteral("idle");
    case UpdaterNs::PHASE_DOWNLOADING:
        return QStringLiteral("downloading");
    case UpdaterNs::PHASE_RESTARTING:
        return QStringLiteral("restarting");
    case UpdaterNs::PHASE_UPDATING_BOOTLOADER:
        return QStringLiteral("updating_bootloader");
    case UpdaterNs::PHASE_UPDATING_FIRMWARE:
        return QStringLiteral("updating_firmware");
    case UpdaterNs::PHASE_CHECKING_SENSOR:
        return QStringLiteral("checking_sensor");
    }
    // A phase without a name is told by its number: a value of 42 outside the cases above gives
    // "42", so the reader can still tell it from the named ones.
    return QString::number(phase);
}

// The image decides first, and the phase is asked only when the image is none of the four names
// below. So "bootloader" together with PHASE_UPDATING_FIRMWARE still reads "Updating the
// bootloader...". The names are compared exactly, case included.
QString progress(const QString &image, int phase)
{
    if (image == QLatin1String("application"))
        return QCoreApplication::translate("MainWindow", "Updating the firmware...");
    // The radio firmware comes with the bootloader: the user sees one step.
    if (image == QLatin1String("bootloader") || image == QLatin1String("softdevice_bootloader"))
        return QCoreApplication::translate("MainWindow", "Updating the bootloader...");
    // Only a radio firmware that comes alone gets these words; the combined image was taken by the
    // test above.
    if (image == QLatin1String("softdevice"))
        return QCoreApplication::translate("MainWindow", "Updating the radio firmware...");
    // From here on the image name said nothing. Only the two writing phases have words of their
    // own; others, such as PHASE_DOWNLOADING, end in the general sentence.
    if (phase == UpdaterNs::PHASE_UPDATING_BOOTLOADER)
        return QCoreApplication::translate("MainWindow", "Updating the bootloader...");
    if (phase == UpdaterNs::PHASE_UPDATING_FIRMWARE)
        return QCoreApplication::translate("MainWindow", "Updating the firmware...");
    return QCoreApplication::translate("MainWindow", "Update in progress...");
}

// Each case returns directly, so the order of the cases does not matter. chosenPackage is read
// only for DOWNLOAD_FAILED and errorName only for USB_ERROR_ACCESS; with other codes they change
// nothing.
QString result(int code, bool chosenPackage, const QString &errorName)
{
    switch (code) {
    case UpdaterNs::UPDATE_SUCCESS:
        return QCoreApplication::translate("MainWindow", "Update done");
    case UpdaterNs::NO_SENSOR:
        // Two separately translated texts joined by a fixed ". ", which is itself not translated:
        // "No sensor connected. Please connect a Sensor."
        return QCoreApplication::translate("MainWindow", "No sensor connected") +
               QStringLiteral(". ") +
               QCoreApplication::translate("MainWindow", "Please connect a Sensor.");
    case UpdaterNs::USB_ERROR_ACCESS:
        // The test needs libusb's exact error name. A different name, or none given, falls through
        // to the general advice below.
        if (errorName == QLatin1String("LIBUSB_ERROR_BUSY"))
            return QCoreApplication::translate("MainWindow", "The sensor is used by another "
                                                             "program. Close it and plug the "
                                                             "sensor in again.");
        return QCoreApplication::translate("MainWindow",
                                           "We couldn't access your sensor. Please disconnect "
                                           "your sensor and make sure it's not open in any "
                                           "chrome tab");
    // This answer has two lines, joined by a line feed, so a caller that prints one line per
    // message must expect the break. The second sentence has the context "CliWords" because it
    // names the command line's own command, which the window's texts do not.
    case UpdaterNs::NRFUTIL_CRASH:
        // The sensor waits in its update mode: the next update finishes it.
        return QCoreApplication::translate("MainWindow",
                                           "Please don't disconnect the sensor during an update") +
               QLatin1Char('\n') +
               QCoreApplication::translate("CliWords",
                                           "The update was interrupted; the sensor waits in its "
                                           "update mode. Keep the sensor plugged in and run "
                                           "\"orvik-updater-cli update\" again.");
    case UpdaterNs::TIMEDOUT:
        return QCoreApplication::translate("MainWindow", "The update timed out, try to restart "
                                                         "the updater and unplug/plug sensor.");
    case UpdaterNs::INVALID_BUILD_NAME:
        return QCoreApplication::translate("MainWindow", "No update is available for this sensor.");
    case UpdaterNs::DOWNLOAD_FAILED:
        // Nothing was downloaded: the chosen file itself was refused.
        if (chosenPackage)
            return QCoreApplication::translate("MainWindow",
                                               "The chosen file is not a sensor update package.");
        return QCoreApplication::translate("MainWindow",
                                           "The update could not be downloaded. Check the "
                                           "internet connection and try again.");
    case UpdaterNs::BOOTLOADER_NOT_FOUND:
        return QCoreApplication::translate("MainWindow",
                                           "The sensor did not start its update mode. Unplug "
                                           "it, plug it in again and retry.");
    case UpdaterNs::SENSOR_NOT_BACK:
        return QCoreApplication::translate("MainWindow",
                                           "The update was written, but the sensor did not "
                                           "restart. Unplug it and plug it in again.");
    case UpdaterNs::SEVERAL_SENSORS:
        return QCoreApplication::translate("MainWindow", "More than one sensor is connected. "
                                                         "Unplug all but the one to update.");
    case UpdaterNs::FILE_NOT_SAVED:
        return QCoreApplication::translate("MainWindow",
                                           "The update could not be saved on this computer.");
    case UpdaterNs::TOOL_NOT_STARTED:
        return QCoreApplication::translate("MainWindow", "The update tool could not be started.");
    case UpdaterNs::SENSOR_NOT_ANSWERING:
        return QCoreApplication::translate("MainWindow", "The sensor did not answer. Unplug it, "
                                                         "plug it in again and retry.");
    case UpdaterNs::SENSOR_LEFT:
        return QCoreApplication::translate("MainWindow",
                                           "The sensor was unplugged before its update started. "
                                           "Plug it in and try again.");
    case UpdaterNs::FIRMWARE_REJECTED:
        return QCoreApplication::translate("MainWindow", "The sensor refused this update.");
    case UpdaterNs::BOOTLOADER_UNEXPECTED:
        return QCoreApplication::translate("MainWindow",
                                           "The sensor's update mode did not answer as expected.");
    }
    // Codes without words, such as USB_GENERAL_ERROR or FIRMWARE_UPDATE_SUCCESS, give a null
    // string. The caller has to find something else to say for them.
    return QString();
}

// With version "1.2.0" the text is "Update done: The sensor now runs 1.2.0."; without a version
// the second half says only that the update was completed.
QString done(const QString &version)
{
    const QString title = QCoreApplication::translate("MainWindow", "Update done");
    if (version.isEmpty())
        return title + QStringLiteral(": ") +
               QCoreApplication::translate("MainWindow",
                                           "The update has been completed successfully");
    return title + QStringLiteral(": ") +
           QCoreApplication::translate("MainWindow", "The sensor now runs %1.").arg(version);
}

} // namespace CliWords
