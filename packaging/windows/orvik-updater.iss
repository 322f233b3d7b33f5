; Inno Setup script of the Windows installer. Compile after `cmake --install` into a stage:
;   iscc /DStageDir=C:\path\to\stage /DAppVersion=2.0.1 orvik-updater.iss
; The stage's bin\ holds orvik-updater.exe, the Qt runtime, libusb, OpenSSL and util.exe.

#ifndef StageDir
  #error Define StageDir: the folder given to cmake --install --prefix
#endif
#ifndef AppVersion
  #define AppVersion "0.0.0"
#endif

[Setup]
AppId={{6B0E4C2A-8F3D-4E71-9A52-3C1D7B9E0F41}
AppName=Orvik updater
AppVersion={#AppVersion}
AppPublisher=Orvik
AppPublisherURL=https://www.orvik.com/
; The program was configured with this folder as its install prefix: run from there it keeps
; its downloads in the user's cache folder (AppData\Local), so the folder is fixed.
DefaultDirName={autopf}\Orvik updater
DisableDirPage=yes
DefaultGroupName=Orvik updater
DisableProgramGroupPage=yes
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
PrivilegesRequired=admin
OutputBaseFilename=orvik-updater-{#AppVersion}-setup
Compression=lzma2
SolidCompression=yes
UninstallDisplayIcon={app}\bin\orvik-updater.exe

[Files]
Source: "{#StageDir}\bin\*"; DestDir: "{app}\bin"; Flags: ignoreversion recursesubdirs createallsubdirs

[Icons]
Name: "{autoprograms}\Orvik updater"; Filename: "{app}\bin\orvik-updater.exe"; WorkingDir: "{app}\bin"

[Run]
Filename: "{app}\bin\orvik-updater.exe"; Description: "Start Orvik updater"; Flags: nowait postinstall skipifsilent runasoriginaluser

[UninstallDelete]
; Downloads of the user who ran the uninstaller; other users' caches stay.
Type: filesandordirs; Name: "{localappdata}\Orvik\Orvik updater\cache\dl"
