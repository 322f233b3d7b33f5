#pragma once

#include "appinfo.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

// Start-up steps of the window, shared with the tests that load its QML (and, from the core,
// those of every face).
namespace AppSetup {

// The result codes for QML: module "updater.codes" 1.0, uncreatable type "ErrorCodes".
void registerResultCodes();
// The window's own QML types: module "updater.ui" 1.0 (FirstFrame).
void registerUiTypes();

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
