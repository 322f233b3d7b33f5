#pragma once

// Start-up steps shared by the application and the tests that load its QML.
namespace AppSetup {

// Organization (the file dialog keeps its settings per organization), name and version.
void setApplicationInfo();
// The result codes for QML: module "updater.codes" 1.0, uncreatable type "ErrorCodes".
void registerResultCodes();

} // namespace AppSetup
