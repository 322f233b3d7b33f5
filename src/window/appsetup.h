#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QLocale;

// Start-up steps shared by the application and the tests that load its QML.
namespace AppSetup {

// Organization (the file dialog keeps its settings per organization), name and version.
void setApplicationInfo();
// The result codes for QML: module "updater.codes" 1.0, uncreatable type "ErrorCodes".
void registerResultCodes();
// The window's own QML types: module "updater.ui" 1.0 (FirstFrame).
void registerUiTypes();
// Installs the program's translation for locale's languages (compiled in under :/i18n) and
// Qt's own where the system has them. False when the program has none for that locale.
bool installTranslations(const QLocale &locale);

} // namespace AppSetup

// Tells QML, on the GUI thread, that a window has put its first frame on the screen, so
// slow work can wait for it. QQuickWindow::frameSwapped comes from the render thread, where
// no QML handler may run.
class FirstFrame : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
public:
    explicit FirstFrame(QObject *parent = nullptr);

    QObject *window() const { return m_window; }
    void setWindow(QObject *window);
    bool shown() const { return m_shown; }

signals:
    void windowChanged();
    void shownChanged();

private slots:
    void frameSwapped();

private:
    QPointer<QObject> m_window;
    QMetaObject::Connection m_connection;
    bool m_shown = false;
};
