#pragma once

class QLocale;

// Start-up steps every face of the program takes: who it is, and its language.
namespace AppSetup {

// Organization (the file dialog keeps its settings per organization), name and version.
void setApplicationInfo();
// Installs the program's translation for locale's languages (compiled in under :/i18n) and
// Qt's own where the system has them. False when the program has none for that locale.
bool installTranslations(const QLocale &locale);

} // namespace AppSetup
