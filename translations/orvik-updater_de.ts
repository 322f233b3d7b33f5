<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>FileDownloader</name>
    <message>
        <source>Cannot download &quot;%1&quot;: the address has no http or https scheme</source>
        <translation>„%1“ kann nicht heruntergeladen werden: Die Adresse beginnt nicht mit http oder https</translation>
    </message>
    <message>
        <source>Cannot download &quot;%1&quot;: unsupported scheme &quot;%2&quot;, only http and https</source>
        <translation>„%1“ kann nicht heruntergeladen werden: Das Schema „%2“ wird nicht unterstützt, nur http und https</translation>
    </message>
    <message>
        <source>Cannot create file &quot;%1&quot;: %2</source>
        <translation>Die Datei „%1“ kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Cannot write file &quot;%1&quot;: %2</source>
        <translation>Die Datei „%1“ kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Cannot save file &quot;%1&quot;: %2</source>
        <translation>Die Datei „%1“ kann nicht gespeichert werden: %2</translation>
    </message>
    <message>
        <source>Cannot write file &quot;%1&quot;: it is a symbolic link</source>
        <translation>Die Datei „%1“ kann nicht geschrieben werden: sie ist ein symbolischer Link</translation>
    </message>
    <message>
        <source>Cannot download &quot;%1&quot;: larger than the limit of %2 bytes</source>
        <translation>„%1“ kann nicht heruntergeladen werden: größer als die Grenze von %2 Bytes</translation>
    </message>
    <message>
        <source>Cannot download &quot;%1&quot;: %2 bytes, larger than the limit of %3 bytes</source>
        <translation>„%1“ kann nicht heruntergeladen werden: %2 Bytes, größer als die Grenze von %3 Bytes</translation>
    </message>
    <message>
        <source>Cannot download &quot;%1&quot;: timed out, nothing received for %2 s</source>
        <translation>„%1“ kann nicht heruntergeladen werden: Zeitüberschreitung, %2 s lang nichts empfangen</translation>
    </message>
    <message>
        <source>Cannot download &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht heruntergeladen werden: %2</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Sensor connected</source>
        <translation>Sensor verbunden</translation>
    </message>
    <message>
        <source>No sensor connected</source>
        <translation>Kein Sensor verbunden</translation>
    </message>
    <message>
        <source>The sensor is used by another program. Close it and plug the sensor in again.</source>
        <translation>Der Sensor wird von einem anderen Programm verwendet. Schließen Sie es und stecken Sie den Sensor erneut ein.</translation>
    </message>
    <message>
        <source>We couldn&apos;t access your sensor. Please disconnect your sensor and make sure it&apos;s not open in any chrome tab</source>
        <translation>Auf Ihren Sensor konnte nicht zugegriffen werden. Bitte trennen Sie den Sensor und stellen Sie sicher, dass er in keinem Chrome-Tab geöffnet ist.</translation>
    </message>
    <message>
        <source>Please don&apos;t disconnect the sensor during an update</source>
        <translation>Bitte trennen Sie den Sensor während eines Updates nicht.</translation>
    </message>
    <message>
        <source>The update timed out, try to restart the updater and unplug/plug sensor.</source>
        <translation>Das Update hat zu lange gedauert. Starten Sie den Updater neu und stecken Sie den Sensor aus und wieder ein.</translation>
    </message>
    <message>
        <source>No update is available for this sensor.</source>
        <translation>Für diesen Sensor ist kein Update verfügbar.</translation>
    </message>
    <message>
        <source>The update could not be downloaded. Check the internet connection and try again.</source>
        <translation>Das Update konnte nicht heruntergeladen werden. Prüfen Sie die Internetverbindung und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The sensor did not start its update mode. Unplug it, plug it in again and retry.</source>
        <translation>Der Sensor hat seinen Update-Modus nicht gestartet. Stecken Sie ihn aus und wieder ein und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The update was written, but the sensor did not restart. Unplug it and plug it in again.</source>
        <translation>Das Update wurde geschrieben, aber der Sensor ist nicht neu gestartet. Stecken Sie ihn aus und wieder ein.</translation>
    </message>
    <message>
        <source>More than one sensor is connected. Unplug all but the one to update.</source>
        <translation>Es ist mehr als ein Sensor verbunden. Stecken Sie alle bis auf den zu aktualisierenden aus.</translation>
    </message>
    <message>
        <source>The update could not be saved on this computer.</source>
        <translation>Das Update konnte auf diesem Computer nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>The update tool could not be started.</source>
        <translation>Das Update-Werkzeug konnte nicht gestartet werden.</translation>
    </message>
    <message>
        <source>Downloading the update...</source>
        <translation>Update wird heruntergeladen...</translation>
    </message>
    <message>
        <source>Restarting the sensor...</source>
        <translation>Sensor wird neu gestartet...</translation>
    </message>
    <message>
        <source>Updating the bootloader...</source>
        <translation>Bootloader wird aktualisiert...</translation>
    </message>
    <message>
        <source>Updating the firmware...</source>
        <translation>Firmware wird aktualisiert...</translation>
    </message>
    <message>
        <source>Checking the sensor...</source>
        <translation>Sensor wird geprüft...</translation>
    </message>
    <message>
        <source>Update in progress...</source>
        <translation>Update läuft...</translation>
    </message>
    <message>
        <source>Please connect a Sensor.</source>
        <translation>Bitte schließen Sie einen Sensor an.</translation>
    </message>
    <message>
        <source>No firmware chosen</source>
        <translation>Keine Firmware gewählt</translation>
    </message>
    <message>
        <source>Please chose a firmware file File-&gt;Open, or deactivate Advanced mode to get the latest update online</source>
        <translation>Bitte wählen Sie eine Firmware-Datei unter Datei-&gt;Öffnen, oder schalten Sie den erweiterten Modus aus, um das neueste Update online zu holen.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>USB is not available on this computer</source>
        <translation>USB ist auf diesem Computer nicht verfügbar</translation>
    </message>
    <message>
        <source>Update done</source>
        <translation>Update abgeschlossen</translation>
    </message>
    <message>
        <source>The update has been completed successfully</source>
        <translation>Das Update wurde erfolgreich abgeschlossen</translation>
    </message>
    <message>
        <source>Access denied</source>
        <translation>Zugriff verweigert</translation>
    </message>
    <message>
        <source>The chosen file is not a sensor update package.</source>
        <translation>Die gewählte Datei ist kein Aktualisierungspaket für den Sensor.</translation>
    </message>
    <message>
        <source>The sensor did not answer. Unplug it, plug it in again and retry.</source>
        <translation>Der Sensor hat nicht geantwortet. Ziehen Sie ihn ab, stecken Sie ihn wieder ein und versuchen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>MainWindowForm.ui</name>
    <message>
        <source>Update Sensor</source>
        <translation>Sensor aktualisieren</translation>
    </message>
    <message>
        <source>Orvik logo</source>
        <translation>Orvik-Logo</translation>
    </message>
    <message>
        <source>Orvik web site</source>
        <translation>Orvik-Website</translation>
    </message>
    <message>
        <source>Update in progress</source>
        <translation>Update läuft</translation>
    </message>
    <message>
        <source>Update in progress...</source>
        <translation>Update läuft...</translation>
    </message>
    <message>
        <source>No sensor connected</source>
        <translation>Kein Sensor verbunden</translation>
    </message>
    <message>
        <source>Advanced mode</source>
        <translation>Erweiterter Modus</translation>
    </message>
    <message>
        <source>Current version: </source>
        <translation>Aktuelle Version: </translation>
    </message>
</context>
<context>
    <name>Updater</name>
    <message>
        <source>The catalogue has no entry for the build &quot;%1&quot;.</source>
        <translation>Der Katalog hat keinen Eintrag für den Build „%1“.</translation>
    </message>
    <message>
        <source>The sensor&apos;s build name is not valid text.</source>
        <translation>Der Build-Name des Sensors ist kein gültiger Text.</translation>
    </message>
    <message>
        <source>Refused &quot;%1&quot;: firmware over plain http needs a #sha256= pin in the catalogue.</source>
        <translation>„%1“ abgelehnt: Firmware über unverschlüsseltes http braucht im Katalog eine Prüfsumme #sha256=.</translation>
    </message>
    <message>
        <source>The package &quot;%1&quot; cannot be used: %2</source>
        <translation>Das Paket „%1“ kann nicht verwendet werden: %2</translation>
    </message>
    <message>
        <source>%1 sensor(s) in application mode, bootloader port(s): %2</source>
        <translation>%1 Sensor(en) im Anwendungsmodus, Bootloader-Anschlüsse: %2</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keine</translation>
    </message>
    <message>
        <source>Several bootloaders appeared: %1</source>
        <translation>Mehrere Bootloader sind erschienen: %1</translation>
    </message>
    <message>
        <source>No bootloader serial port (USB %1) appeared within %2 s after the DFU command.</source>
        <translation>Innerhalb von %2 s nach dem DFU-Befehl ist kein serieller Bootloader-Anschluss (USB %1) erschienen.</translation>
    </message>
    <message>
        <source>The DFU command failed: %1</source>
        <translation>Der DFU-Befehl ist fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>No result within %1 s; the DFU tool was stopped.</source>
        <translation>Kein Ergebnis innerhalb von %1 s; das DFU-Werkzeug wurde beendet.</translation>
    </message>
    <message>
        <source>Cannot start the DFU tool &quot;%1&quot; (the setting ORVIK_DFU_TOOL names it): %2</source>
        <translation>Das DFU-Werkzeug „%1“ kann nicht gestartet werden (die Einstellung ORVIK_DFU_TOOL nennt es): %2</translation>
    </message>
    <message>
        <source>The DFU tool exited with code %1.</source>
        <translation>Das DFU-Werkzeug hat mit dem Code %1 geendet.</translation>
    </message>
    <message>
        <source>The DFU tool crashed.</source>
        <translation>Das DFU-Werkzeug ist abgestürzt.</translation>
    </message>
    <message>
        <source>The sensor did not come back in application mode (USB %1) within %2 s after the update.</source>
        <translation>Der Sensor ist innerhalb von %2 s nach der Aktualisierung nicht im Anwendungsmodus (USB %1) zurückgekehrt.</translation>
    </message>
    <message>
        <source>It is on USB but did not answer: %1</source>
        <translation>Er ist am USB, hat aber nicht geantwortet: %1</translation>
    </message>
    <message>
        <source>No result within %1 s.</source>
        <translation>Kein Ergebnis innerhalb von %1 s.</translation>
    </message>
    <message>
        <source>The sensor did not answer its version request: %1</source>
        <translation>Der Sensor hat die Versionsabfrage nicht beantwortet: %1</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Orvik updater v%1</source>
        <translation>Orvik-Updater v%1</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>Ö&amp;ffnen</translation>
    </message>
    <message>
        <source>&amp;Settings</source>
        <translation>&amp;Einstellungen</translation>
    </message>
    <message>
        <source>&amp;Advanced mode</source>
        <translation>&amp;Erweiterter Modus</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Save &amp;diagnostics…</source>
        <translation>&amp;Diagnose speichern…</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>Ü&amp;ber</translation>
    </message>
    <message>
        <source>Please choose a firmware file</source>
        <translation>Bitte wählen Sie eine Firmware-Datei</translation>
    </message>
    <message>
        <source>Sensor update file (*.zip)</source>
        <translation>Sensor-Updatedatei (*.zip)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Path: </source>
        <translation>Pfad: </translation>
    </message>
    <message>
        <source>Path: No chosen file</source>
        <translation>Pfad: Keine Datei gewählt</translation>
    </message>
    <message>
        <source>Save diagnostics</source>
        <translation>Diagnose speichern</translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation>Textdateien (*.txt)</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>The diagnostics could not be saved.</source>
        <translation>Die Diagnose konnte nicht gespeichert werden.</translation>
    </message>
    <message>
        <source>About Orvik updater</source>
        <translation>Über den Orvik-Updater</translation>
    </message>
    <message>
        <source>Orvik updater %1</source>
        <translation>Orvik-Updater %1</translation>
    </message>
    <message>
        <source>Made by Orvik: %1</source>
        <translation>Hergestellt von Orvik: %1</translation>
    </message>
    <message>
        <source>This program uses Qt %1 under the GNU Lesser General Public License v3.0 (LGPL-3.0); the source code of Qt is available at https://download.qt.io/.</source>
        <translation>Dieses Programm verwendet Qt %1 unter der GNU Lesser General Public License v3.0 (LGPL-3.0); der Quellcode von Qt ist unter https://download.qt.io/ erhältlich.</translation>
    </message>
    <message>
        <source>It uses libusb %1 under the GNU Lesser General Public License v2.1 (LGPL-2.1); its source code is available at https://libusb.info/.</source>
        <translation>Es verwendet libusb %1 unter der GNU Lesser General Public License v2.1 (LGPL-2.1); dessen Quellcode ist unter https://libusb.info/ erhältlich.</translation>
    </message>
</context>
</TS>
