<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CatalogueSource</name>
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
        <translation>„%1“ abgelehnt: Firmware über unverschlüsseltes http braucht eine #sha256=-Prüfsumme im Katalog.</translation>
    </message>
</context>
<context>
    <name>CliUpdater</name>
    <message>
        <source>at USB port %1</source>
        <translation>an USB-Anschluss %1</translation>
    </message>
    <message>
        <source>(unknown)</source>
        <translation>(unbekannt)</translation>
    </message>
    <message>
        <source>bootloader </source>
        <translation>Bootloader </translation>
    </message>
    <message>
        <source>application</source>
        <translation>Anwendung</translation>
    </message>
    <message>
        <source>serial %1  USB %2</source>
        <translation>Seriennummer %1  USB %2</translation>
    </message>
    <message>
        <source>port %1</source>
        <translation>Anschluss %1</translation>
    </message>
    <message>
        <source>version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>%1 (assumed: a bootloader tells none)</source>
        <translation>%1 (angenommen: ein Bootloader nennt keinen)</translation>
    </message>
    <message>
        <source>(its last update was cut)</source>
        <translation>(sein letztes Update wurde unterbrochen)</translation>
    </message>
    <message>
        <source>build %1</source>
        <translation>Build %1</translation>
    </message>
    <message>
        <source>(not opened: %1)</source>
        <translation>(nicht geöffnet: %1)</translation>
    </message>
    <message>
        <source>package unknown (the catalogue could not be fetched)</source>
        <translation>Paket unbekannt (der Katalog konnte nicht geladen werden)</translation>
    </message>
    <message>
        <source>package unknown (the sensor told no build name)</source>
        <translation>Paket unbekannt (der Sensor nannte keinen Build-Namen)</translation>
    </message>
    <message>
        <source>package %1</source>
        <translation>Paket %1</translation>
    </message>
    <message>
        <source>bootloader %1</source>
        <translation>Bootloader %1</translation>
    </message>
    <message>
        <source>no package: %1</source>
        <translation>kein Paket: %1</translation>
    </message>
    <message>
        <source>The catalogue could not be fetched: %1</source>
        <translation>Der Katalog konnte nicht geladen werden: %1</translation>
    </message>
    <message>
        <source>Not updated: there is no terminal to ask on. Add --yes to update without a question.</source>
        <translation>Nicht aktualisiert: es gibt kein Terminal für die Rückfrage. Mit --yes wird ohne Rückfrage aktualisiert.</translation>
    </message>
    <message>
        <source>Not updated.</source>
        <translation>Nicht aktualisiert.</translation>
    </message>
    <message>
        <source>%1 (in its update mode)</source>
        <translation>%1 (in seinem Update-Modus)</translation>
    </message>
    <message>
        <source>version unknown</source>
        <translation>Version unbekannt</translation>
    </message>
    <message>
        <source>Update the sensor %1 with the package %2?</source>
        <translation>Den Sensor %1 mit dem Paket %2 aktualisieren?</translation>
    </message>
    <message>
        <source>Update the sensor %1 to the catalogue&apos;s build for %2?</source>
        <translation>Den Sensor %1 auf den Build des Katalogs für %2 aktualisieren?</translation>
    </message>
    <message>
        <source>Update the sensor %1 to the catalogue&apos;s build for it?</source>
        <translation>Den Sensor %1 auf den Build des Katalogs für ihn aktualisieren?</translation>
    </message>
    <message>
        <source>y</source>
        <translation>y</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>The update was stopped during the flash. The sensor waits in its update mode: run &quot;orvik-updater-cli update&quot; again to bring it back.</source>
        <translation>Das Update wurde während des Schreibens angehalten. Der Sensor wartet in seinem Update-Modus: führen Sie „orvik-updater-cli update“ erneut aus, um ihn zurückzuholen.</translation>
    </message>
    <message>
        <source>Still stopping the flash; leave the sensor plugged in.</source>
        <translation>Das Schreiben wird noch angehalten; lassen Sie den Sensor angeschlossen.</translation>
    </message>
    <message>
        <source>Interrupted: nothing was sent to the sensor.</source>
        <translation>Abgebrochen: an den Sensor wurde nichts gesendet.</translation>
    </message>
    <message>
        <source>Interrupted before the update started: the sensor runs as before.</source>
        <translation>Abgebrochen, bevor das Update begann: der Sensor läuft wie zuvor.</translation>
    </message>
    <message>
        <source>Stopping the flash; leave the sensor plugged in...</source>
        <translation>Das Schreiben wird angehalten; lassen Sie den Sensor angeschlossen...</translation>
    </message>
    <message>
        <source>Interrupted after the update was written, before the sensor was seen back: check it with &quot;orvik-updater-cli list&quot;.</source>
        <translation>Abgebrochen, nachdem das Update geschrieben war, bevor der Sensor wieder erschien: prüfen Sie ihn mit „orvik-updater-cli list“.</translation>
    </message>
    <message>
        <source>Interrupted: the sensor waits in its update mode. Run &quot;orvik-updater-cli update&quot; again to bring it back.</source>
        <translation>Abgebrochen: der Sensor wartet in seinem Update-Modus. Führen Sie „orvik-updater-cli update“ erneut aus, um ihn zurückzuholen.</translation>
    </message>
    <message>
        <source>Waiting for sensors, one at a time; Ctrl-C ends.</source>
        <translation>Warte auf Sensoren, einen nach dem anderen; Strg-C beendet.</translation>
    </message>
    <message>
        <source>The sensor %1 has left.</source>
        <translation>Der Sensor %1 ist weg.</translation>
    </message>
    <message>
        <source>%1 sensors attached; waiting until one is left.</source>
        <translation>%1 Sensoren angeschlossen; warte, bis nur noch einer da ist.</translation>
    </message>
    <message>
        <source>%1: updated to %2</source>
        <translation>%1: aktualisiert auf %2</translation>
    </message>
    <message>
        <source>the new build</source>
        <translation>den neuen Build</translation>
    </message>
    <message>
        <source>%1: not updated: %2</source>
        <translation>%1: nicht aktualisiert: %2</translation>
    </message>
    <message>
        <source>No sensor was updated.</source>
        <translation>Kein Sensor wurde aktualisiert.</translation>
    </message>
    <message>
        <source>Summary:</source>
        <translation>Zusammenfassung:</translation>
    </message>
</context>
<context>
    <name>CliWords</name>
    <message>
        <source>The update was interrupted; the sensor waits in its update mode. Keep the sensor plugged in and run &quot;orvik-updater-cli update&quot; again.</source>
        <translation>Das Update wurde unterbrochen; der Sensor wartet in seinem Update-Modus. Lassen Sie den Sensor angeschlossen und führen Sie „orvik-updater-cli update“ erneut aus.</translation>
    </message>
</context>
<context>
    <name>DfuFlasher</name>
    <message>
        <source>stopped</source>
        <translation>abgebrochen</translation>
    </message>
    <message>
        <source>the bootloader refused %1: %2</source>
        <translation>der Bootloader hat %1 abgelehnt: %2</translation>
    </message>
    <message>
        <source>the bootloader answered: %1</source>
        <translation>der Bootloader antwortete: %1</translation>
    </message>
    <message>
        <source>the bootloader holds %1 bytes with CRC %2, expected %3 bytes with CRC %4</source>
        <translation>der Bootloader hält %1 Bytes mit CRC %2, erwartet waren %3 Bytes mit CRC %4</translation>
    </message>
    <message>
        <source>%1, after %2 tries</source>
        <translation>%1, nach %2 Versuchen</translation>
    </message>
    <message>
        <source>a receipt notification reports %1 bytes with CRC %2, expected %3 bytes with CRC %4</source>
        <translation>eine Empfangsbestätigung meldet %1 Bytes mit CRC %2, erwartet waren %3 Bytes mit CRC %4</translation>
    </message>
    <message>
        <source>waiting for the bootloader</source>
        <translation>beim Warten auf den Bootloader</translation>
    </message>
    <message>
        <source>setting the receipt notifications</source>
        <translation>beim Einstellen der Empfangsbestätigungen</translation>
    </message>
    <message>
        <source>reading the bootloader&apos;s MTU</source>
        <translation>beim Lesen der MTU des Bootloaders</translation>
    </message>
    <message>
        <source>selecting the init packet of %1</source>
        <translation>beim Auswählen des Init-Pakets von %1</translation>
    </message>
    <message>
        <source>creating the init packet of %1</source>
        <translation>beim Anlegen des Init-Pakets von %1</translation>
    </message>
    <message>
        <source>writing the init packet of %1</source>
        <translation>beim Schreiben des Init-Pakets von %1</translation>
    </message>
    <message>
        <source>checking the CRC of the init packet of %1</source>
        <translation>beim Prüfen der CRC des Init-Pakets von %1</translation>
    </message>
    <message>
        <source>executing the init packet of %1</source>
        <translation>beim Ausführen des Init-Pakets von %1</translation>
    </message>
    <message>
        <source>selecting the data of %1</source>
        <translation>beim Auswählen der Daten von %1</translation>
    </message>
    <message>
        <source>creating a data object of %1</source>
        <translation>beim Anlegen eines Datenobjekts von %1</translation>
    </message>
    <message>
        <source>writing %1</source>
        <translation>beim Schreiben von %1</translation>
    </message>
    <message>
        <source>checking the CRC of %1</source>
        <translation>beim Prüfen der CRC von %1</translation>
    </message>
    <message>
        <source>executing a data object of %1</source>
        <translation>beim Ausführen eines Datenobjekts von %1</translation>
    </message>
    <message>
        <source>%1 at offset %2</source>
        <translation>%1 an Position %2</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>the package holds no image</source>
        <translation>das Paket enthält kein Abbild</translation>
    </message>
    <message>
        <source>its MTU of %1 bytes leaves no room for data in a write</source>
        <translation>seine MTU von %1 Bytes lässt in einem Schreibbefehl keinen Platz für Daten</translation>
    </message>
    <message>
        <source>the bootloader takes init packets of at most %1 bytes; that of %2 has %3</source>
        <translation>der Bootloader nimmt Init-Pakete von höchstens %1 Bytes; das von %2 hat %3</translation>
    </message>
    <message>
        <source>it offers data objects of 0 bytes</source>
        <translation>er bietet Datenobjekte von 0 Bytes an</translation>
    </message>
    <message>
        <source>%1 was written, but no bootloader came back within %2 ms</source>
        <translation>%1 wurde geschrieben, aber innerhalb von %2 ms meldete sich kein Bootloader zurück</translation>
    </message>
    <message>
        <source>waiting for the bootloader to come back</source>
        <translation>beim Warten auf die Rückkehr des Bootloaders</translation>
    </message>
</context>
<context>
    <name>DfuPort</name>
    <message>
        <source>the bootloader on %1 did not answer within %2 ms</source>
        <translation>der Bootloader an %1 hat nicht innerhalb von %2 ms geantwortet</translation>
    </message>
    <message>
        <source>the port %1 could not be opened within %2 ms: %3</source>
        <translation>der Anschluss %1 ließ sich nicht innerhalb von %2 ms öffnen: %3</translation>
    </message>
    <message>
        <source>the port went away</source>
        <translation>der Anschluss ist verschwunden</translation>
    </message>
    <message>
        <source>the port failed: %1</source>
        <translation>der Anschluss ist ausgefallen: %1</translation>
    </message>
    <message>
        <source>the port %1 sends back what it is sent (an echo); no bootloader answered within %2 ms</source>
        <translation>der Anschluss %1 sendet zurück, was er empfängt (ein Echo); innerhalb von %2 ms antwortete kein Bootloader</translation>
    </message>
</context>
<context>
    <name>DfuRequests</name>
    <message>
        <source>a write was refused: %1</source>
        <translation>ein Schreibbefehl wurde abgelehnt: %1</translation>
    </message>
    <message>
        <source>the port sent back the request it was sent (an echo), not an answer</source>
        <translation>der Anschluss sandte die Anfrage selbst zurück (ein Echo), keine Antwort</translation>
    </message>
    <message>
        <source>it sent %1 bytes that are not a DFU response (%2)</source>
        <translation>er sandte %1 Bytes, die keine DFU-Antwort sind (%2)</translation>
    </message>
    <message>
        <source>it answered request %1 while request %2 was waiting</source>
        <translation>er beantwortete die Anfrage %1, während die Anfrage %2 wartete</translation>
    </message>
    <message>
        <source>its answer to request %1 has %2 bytes, not %3</source>
        <translation>seine Antwort auf die Anfrage %1 hat %2 Bytes, nicht %3</translation>
    </message>
    <message>
        <source>the port went away</source>
        <translation>der Anschluss ist verschwunden</translation>
    </message>
    <message>
        <source>no answer within %1 ms</source>
        <translation>keine Antwort innerhalb von %1 ms</translation>
    </message>
</context>
<context>
    <name>Diagnostics</name>
    <message>
        <source>Cannot save &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht gespeichert werden: %2</translation>
    </message>
    <message>
        <source>no file was chosen</source>
        <translation>es wurde keine Datei gewählt</translation>
    </message>
    <message>
        <source>it is a symbolic link; choose the file itself</source>
        <translation>es ist ein symbolischer Link; wählen Sie die Datei selbst</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>es ist ein Ordner</translation>
    </message>
    <message>
        <source>it is not a regular file</source>
        <translation>es ist keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>the file exists and was not to be replaced</source>
        <translation>die Datei existiert und sollte nicht ersetzt werden</translation>
    </message>
</context>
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
    <name>FirmwarePackage</name>
    <message>
        <source>cannot read &quot;%1&quot; in the package: %2</source>
        <translation>„%1“ im Paket kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>the bootloader</source>
        <translation>den Bootloader</translation>
    </message>
    <message>
        <source>the SoftDevice</source>
        <translation>das SoftDevice</translation>
    </message>
    <message>
        <source>the SoftDevice and bootloader</source>
        <translation>SoftDevice und Bootloader</translation>
    </message>
    <message>
        <source>the application</source>
        <translation>die Anwendung</translation>
    </message>
    <message>
        <source>the zip archive is incomplete or damaged</source>
        <translation>das ZIP-Archiv ist unvollständig oder beschädigt</translation>
    </message>
    <message>
        <source>not a zip archive: it looks like a web page</source>
        <translation>kein ZIP-Archiv: es sieht aus wie eine Webseite</translation>
    </message>
    <message>
        <source>not a zip archive</source>
        <translation>kein ZIP-Archiv</translation>
    </message>
    <message>
        <source>the zip archive is damaged (%1)</source>
        <translation>das ZIP-Archiv ist beschädigt (%1)</translation>
    </message>
    <message>
        <source>cannot read the zip archive: %1</source>
        <translation>das ZIP-Archiv kann nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>&quot;%1&quot; in the package is damaged</source>
        <translation>„%1“ im Paket ist beschädigt</translation>
    </message>
    <message>
        <source>&quot;%1&quot; in manifest.json names no %2</source>
        <translation>„%1“ in manifest.json nennt kein %2</translation>
    </message>
    <message>
        <source>manifest.json names &quot;%1&quot; for %2, but the package does not hold it</source>
        <translation>manifest.json nennt „%1“ für %2, aber das Paket enthält es nicht</translation>
    </message>
    <message>
        <source>the init packet &quot;%1&quot; has more than %2 bytes</source>
        <translation>das Init-Paket „%1“ hat mehr als %2 Bytes</translation>
    </message>
    <message>
        <source>the images unpack to more than %1 MB</source>
        <translation>die Abbilder ergeben entpackt mehr als %1 MB</translation>
    </message>
    <message>
        <source>&quot;%1&quot; (%2 of %3) is empty</source>
        <translation>„%1“ (%2 von %3) ist leer</translation>
    </message>
    <message>
        <source>the package has no manifest.json</source>
        <translation>das Paket hat keine manifest.json</translation>
    </message>
    <message>
        <source>manifest.json is too large</source>
        <translation>manifest.json ist zu groß</translation>
    </message>
    <message>
        <source>manifest.json is not valid JSON: %1 at byte %2</source>
        <translation>manifest.json ist kein gültiges JSON: %1 bei Byte %2</translation>
    </message>
    <message>
        <source>manifest.json has no &quot;manifest&quot; object</source>
        <translation>manifest.json hat kein Objekt „manifest“</translation>
    </message>
    <message>
        <source>&quot;%1&quot; in manifest.json is not an object</source>
        <translation>„%1“ in manifest.json ist kein Objekt</translation>
    </message>
    <message>
        <source>manifest.json names no image (application, bootloader, softdevice or softdevice_bootloader)</source>
        <translation>manifest.json nennt kein Abbild (application, bootloader, softdevice oder softdevice_bootloader)</translation>
    </message>
    <message>
        <source>cannot read &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>the file is empty</source>
        <translation>die Datei ist leer</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a SHA-256 (64 hex digits)</source>
        <translation>„%1“ ist kein SHA-256 (64 Hexadezimalziffern)</translation>
    </message>
    <message>
        <source>SHA-256 mismatch: the file has %1, expected %2</source>
        <translation>SHA-256 stimmt nicht: die Datei hat %1, erwartet %2</translation>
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
    <message>
        <source>Current version: unknown</source>
        <translation>Aktuelle Version: unbekannt</translation>
    </message>
    <message>
        <source>Current version: %1</source>
        <translation>Aktuelle Version: %1</translation>
    </message>
    <message>
        <source>The sensor was unplugged before its update started. Plug it in and try again.</source>
        <translation>Der Sensor wurde abgezogen, bevor sein Update begann. Stecken Sie ihn ein und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The sensor refused this update.</source>
        <translation>Der Sensor hat dieses Update abgelehnt.</translation>
    </message>
    <message>
        <source>The sensor now runs %1.</source>
        <translation>Der Sensor läuft jetzt mit %1.</translation>
    </message>
    <message>
        <source>Updating the radio firmware...</source>
        <translation>Funk-Firmware wird aktualisiert...</translation>
    </message>
    <message>
        <source>Update unfinished: press Update Sensor</source>
        <translation>Update unvollständig: Sensor aktualisieren drücken</translation>
    </message>
    <message>
        <source>The update was interrupted; the sensor waits in its update mode. Keep the sensor plugged in and press Update Sensor again.</source>
        <translation>Das Update wurde unterbrochen; der Sensor wartet in seinem Update-Modus. Lassen Sie den Sensor angeschlossen und drücken Sie erneut Sensor aktualisieren.</translation>
    </message>
    <message>
        <source>The sensor&apos;s update mode did not answer as expected.</source>
        <translation>Der Update-Modus des Sensors hat nicht wie erwartet geantwortet.</translation>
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
        <source>Update progress</source>
        <translation>Fortschritt des Updates</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Hide Details</source>
        <translation>Details ausblenden</translation>
    </message>
    <message>
        <source>Show Details…</source>
        <translation>Details anzeigen…</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>NetworkJob</name>
    <message>
        <source>Cannot download &quot;%1&quot;: not complete within %2 s</source>
        <translation>„%1“ kann nicht heruntergeladen werden: nicht innerhalb von %2 s vollständig</translation>
    </message>
</context>
<context>
    <name>SaveDialog</name>
    <message>
        <source>File name:</source>
        <translation>Dateiname:</translation>
    </message>
    <message>
        <source>Parent folder</source>
        <translation>Übergeordneter Ordner</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
</context>
<context>
    <name>SerialDfu</name>
    <message>
        <source>it gave no further reason</source>
        <translation>er nannte keinen weiteren Grund</translation>
    </message>
    <message>
        <source>it gave an error code that is not valid</source>
        <translation>er nannte einen ungültigen Fehlercode</translation>
    </message>
    <message>
        <source>the init command has the wrong format</source>
        <translation>der Init-Befehl hat das falsche Format</translation>
    </message>
    <message>
        <source>the init command is of an unknown kind</source>
        <translation>der Init-Befehl ist von unbekannter Art</translation>
    </message>
    <message>
        <source>the init command is not valid</source>
        <translation>der Init-Befehl ist ungültig</translation>
    </message>
    <message>
        <source>the firmware version is too low</source>
        <translation>die Firmware-Version ist zu niedrig</translation>
    </message>
    <message>
        <source>the hardware version does not match</source>
        <translation>die Hardware-Version passt nicht</translation>
    </message>
    <message>
        <source>the SoftDevice version does not match</source>
        <translation>die SoftDevice-Version passt nicht</translation>
    </message>
    <message>
        <source>the signature is missing</source>
        <translation>die Signatur fehlt</translation>
    </message>
    <message>
        <source>the hash type is not supported</source>
        <translation>die Art der Prüfsumme wird nicht unterstützt</translation>
    </message>
    <message>
        <source>the firmware&apos;s hash does not match</source>
        <translation>die Prüfsumme der Firmware stimmt nicht</translation>
    </message>
    <message>
        <source>the signature type is not supported</source>
        <translation>die Art der Signatur wird nicht unterstützt</translation>
    </message>
    <message>
        <source>the signature is wrong</source>
        <translation>die Signatur ist falsch</translation>
    </message>
    <message>
        <source>there is not enough space for the firmware</source>
        <translation>es ist nicht genug Platz für die Firmware</translation>
    </message>
    <message>
        <source>unknown extended error</source>
        <translation>unbekannter erweiterter Fehler</translation>
    </message>
    <message>
        <source>%1 (extended error %2)</source>
        <translation>%1 (erweiterter Fehler %2)</translation>
    </message>
    <message>
        <source>the request was not valid</source>
        <translation>die Anfrage war ungültig</translation>
    </message>
    <message>
        <source>it does not support the request</source>
        <translation>er unterstützt die Anfrage nicht</translation>
    </message>
    <message>
        <source>a parameter is missing or not valid</source>
        <translation>ein Parameter fehlt oder ist ungültig</translation>
    </message>
    <message>
        <source>it has not enough memory for the object</source>
        <translation>er hat nicht genug Speicher für das Objekt</translation>
    </message>
    <message>
        <source>the object is not valid</source>
        <translation>das Objekt ist ungültig</translation>
    </message>
    <message>
        <source>the object type is not supported</source>
        <translation>die Art des Objekts wird nicht unterstützt</translation>
    </message>
    <message>
        <source>the request is not permitted in its state</source>
        <translation>die Anfrage ist in seinem Zustand nicht erlaubt</translation>
    </message>
    <message>
        <source>the operation failed</source>
        <translation>der Vorgang ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>unknown result</source>
        <translation>unbekanntes Ergebnis</translation>
    </message>
    <message>
        <source>%1 (result code %2)</source>
        <translation>%1 (Ergebniscode %2)</translation>
    </message>
</context>
<context>
    <name>ToolFlasher</name>
    <message>
        <source>The DFU tool was stopped.</source>
        <translation>Das DFU-Werkzeug wurde beendet.</translation>
    </message>
    <message>
        <source>Cannot start the DFU tool &quot;%1&quot; (the setting ORVIK_DFU_TOOL names it): %2</source>
        <translation>Das DFU-Werkzeug „%1“ kann nicht gestartet werden (die Einstellung ORVIK_DFU_TOOL nennt es): %2</translation>
    </message>
    <message>
        <source>The DFU tool exited with code %1.</source>
        <translation>Das DFU-Werkzeug endete mit Code %1.</translation>
    </message>
    <message>
        <source>The DFU tool crashed.</source>
        <translation>Das DFU-Werkzeug ist abgestürzt.</translation>
    </message>
    <message>
        <source>The DFU tool was not started: %1.</source>
        <translation>Das DFU-Werkzeug wurde nicht gestartet: %1.</translation>
    </message>
</context>
<context>
    <name>UpdateRun</name>
    <message>
        <source>it is to be flashed as the bootloader but holds no bootloader image (it holds: %1)</source>
        <translation>es soll als Bootloader geschrieben werden, enthält aber kein Bootloader-Abbild (es enthält: %1)</translation>
    </message>
    <message>
        <source>it is to be flashed as the application but holds no application image (it holds: %1)</source>
        <translation>es soll als Anwendung geschrieben werden, enthält aber kein Anwendungsabbild (es enthält: %1)</translation>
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
        <source>The sensor did not answer its version request: %1</source>
        <translation>Der Sensor hat die Versionsabfrage nicht beantwortet: %1</translation>
    </message>
    <message>
        <source>The sensor left while the update was downloaded.</source>
        <translation>Der Sensor wurde abgezogen, während das Update heruntergeladen wurde.</translation>
    </message>
    <message>
        <source>The package &quot;%1&quot; cannot be used: %2</source>
        <translation>Das Paket „%1“ kann nicht verwendet werden: %2</translation>
    </message>
    <message>
        <source>The sensor left before its update started.</source>
        <translation>Der Sensor wurde abgezogen, bevor sein Update begann.</translation>
    </message>
    <message>
        <source>%1 sensor(s) in application mode</source>
        <translation>%1 Sensor(en) im Anwendungsmodus</translation>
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
        <source>The sensor restarted into its bootloader (%1): the new application did not start.</source>
        <translation>Der Sensor ist wieder in seinem Bootloader gestartet (%1): die neue Anwendung ist nicht angelaufen.</translation>
    </message>
    <message>
        <source>Another sensor was plugged in (USB port %1).</source>
        <translation>Ein anderer Sensor wurde eingesteckt (USB-Anschluss %1).</translation>
    </message>
    <message>
        <source>A sensor with the build &quot;%1&quot; came back, not &quot;%2&quot;.</source>
        <translation>Ein Sensor mit dem Build „%1“ kam zurück, nicht „%2“.</translation>
    </message>
    <message>
        <source>The sensor did not come back in application mode (USB %1) within %2 s after the update.</source>
        <translation>Der Sensor ist innerhalb von %2 s nach dem Update nicht im Anwendungsmodus (USB %1) zurückgekehrt.</translation>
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
        <source>No result within %1 s; the flash was stopped.</source>
        <translation>Kein Ergebnis innerhalb von %1 s; das Schreiben wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The bootloader on %1 is another sensor&apos;s (USB port %2), not the one this update is for (USB port %3); nothing was written.</source>
        <translation>Der Bootloader an %1 gehört zu einem anderen Sensor (USB-Anschluss %2), nicht zu dem, für den dieses Update ist (USB-Anschluss %3); es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>The bootloader port %1 went away before its update started; nothing was written.</source>
        <translation>Der Bootloader-Anschluss %1 verschwand, bevor sein Update begann; es wurde nichts geschrieben.</translation>
    </message>
    <message>
        <source>The flasher did not hear the bootloader&apos;s last answer: %1</source>
        <translation>Das Schreibprogramm erhielt die letzte Antwort des Bootloaders nicht: %1</translation>
    </message>
</context>
<context>
    <name>Updater</name>
    <message>
        <source>the DFU tool %1 (ORVIK_DFU_TOOL)</source>
        <translation>das DFU-Werkzeug %1 (ORVIK_DFU_TOOL)</translation>
    </message>
    <message>
        <source>built-in (ORVIK_DFU_TOOL=builtin)</source>
        <translation>eingebaut (ORVIK_DFU_TOOL=builtin)</translation>
    </message>
    <message>
        <source>built-in (the DFU tool &quot;%1&quot; was not found)</source>
        <translation>eingebaut (das DFU-Werkzeug „%1“ wurde nicht gefunden)</translation>
    </message>
    <message>
        <source>The report could not be written.</source>
        <translation>Der Bericht konnte nicht geschrieben werden.</translation>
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
    <message>
        <source>Replace &quot;%1&quot;?</source>
        <translation>„%1“ ersetzen?</translation>
    </message>
    <message>
        <source>Replace file</source>
        <translation>Datei ersetzen</translation>
    </message>
    <message>
        <source>The file already exists. Replacing it overwrites what it holds.</source>
        <translation>Die Datei existiert bereits. Wird sie ersetzt, wird ihr Inhalt überschrieben.</translation>
    </message>
    <message>
        <source>Flasher: %1</source>
        <translation>Schreibwerkzeug: %1</translation>
    </message>
    <message>
        <source>unavailable</source>
        <translation>nicht verfügbar</translation>
    </message>
    <message>
        <source>See orvik-updater-cli --help.</source>
        <translation>Siehe orvik-updater-cli --help.</translation>
    </message>
    <message>
        <source>Updates the firmware of an Orvik sensor, as the window does, for scripts and benches.

Commands:
  list                    every sensor attached: mode, serial number, USB port,
                          version, build and the catalogue&apos;s package for it
  update                  updates the one sensor attached (asks first on a terminal)
  update --watch          updates each sensor as it is plugged in, one at a time,
                          until Ctrl-C, then tells what became of each

Exit codes: 0 done, 2 usage, 3 no sensor, 4 several sensors, 5 refused by the user,
6 download failure, 7 refused by the sensor, 8 broken transfer, 9 sensor not back,
10 timed out, 130 interrupted, 1 anything else.</source>
        <translation>Aktualisiert die Firmware eines Orvik-Sensors wie das Fenster, für Skripte und Prüfplätze.

Befehle:
  list                    jeder angeschlossene Sensor: Modus, Seriennummer, USB-Anschluss,
                          Version, Build und das Paket des Katalogs dafür
  update                  aktualisiert den einen angeschlossenen Sensor (fragt am Terminal)
  update --watch          aktualisiert jeden Sensor, sobald er angeschlossen wird, einen nach
                          dem anderen, bis Strg-C, und sagt dann, was aus jedem wurde

Rückgabewerte: 0 fertig, 2 Aufruf, 3 kein Sensor, 4 mehrere Sensoren, 5 vom Benutzer abgelehnt,
6 Download fehlgeschlagen, 7 vom Sensor abgelehnt, 8 Übertragung abgebrochen, 9 Sensor nicht zurück,
10 Zeitüberschreitung, 130 unterbrochen, 1 alles andere.</translation>
    </message>
    <message>
        <source>list or update</source>
        <translation>list oder update</translation>
    </message>
    <message>
        <source>list: do not fetch the catalogue</source>
        <translation>list: den Katalog nicht laden</translation>
    </message>
    <message>
        <source>update: flash this package instead of the catalogue&apos;s</source>
        <translation>update: dieses Paket statt des Katalogs schreiben</translation>
    </message>
    <message>
        <source>update: do not ask (needed without a terminal)</source>
        <translation>update: nicht nachfragen (nötig ohne Terminal)</translation>
    </message>
    <message>
        <source>update: each sensor as it is plugged in</source>
        <translation>update: jeden Sensor, sobald er angeschlossen wird</translation>
    </message>
    <message>
        <source>one JSON object per line and event</source>
        <translation>ein JSON-Objekt pro Zeile und Ereignis</translation>
    </message>
    <message>
        <source>the log lines on standard error</source>
        <translation>die Protokollzeilen auf der Standardfehlerausgabe</translation>
    </message>
    <message>
        <source>name one command: list or update</source>
        <translation>nennen Sie einen Befehl: list oder update</translation>
    </message>
    <message>
        <source>unknown command &quot;%1&quot;</source>
        <translation>unbekannter Befehl „%1“</translation>
    </message>
    <message>
        <source>--package, --yes and --watch belong to update</source>
        <translation>--package, --yes und --watch gehören zu update</translation>
    </message>
    <message>
        <source>--offline belongs to list</source>
        <translation>--offline gehört zu list</translation>
    </message>
</context>
</TS>
