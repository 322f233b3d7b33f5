#pragma once

#include "errorcodes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

// Stands in for the Updater in the UI tests: the same signals, slots and parameter names,
// with every call recorded and the answers set by the test.
class FakeUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString websiteUrl READ websiteUrl CONSTANT)
    // What checkPodConnected() answers.
    Q_PROPERTY(bool connected MEMBER m_connected NOTIFY stateChanged)
    // What handleFileChosen() answers.
    Q_PROPERTY(QString chosenPath MEMBER m_chosenPath NOTIFY stateChanged)
    Q_PROPERTY(int checkCalls READ checkCalls NOTIFY stateChanged)
    Q_PROPERTY(QStringList updatePodCalls READ updatePodCalls NOTIFY stateChanged)
    Q_PROPERTY(QStringList fileChosenCalls READ fileChosenCalls NOTIFY stateChanged)
    // Addresses handed to the desktop's URL handler for https.
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY stateChanged)

public:
    explicit FakeUpdater(QObject *parent = nullptr);

    QString websiteUrl() const { return QStringLiteral("https://www.orvik.example/"); }
    int checkCalls() const { return m_checkCalls; }
    QStringList updatePodCalls() const { return m_updatePodCalls; }
    QStringList fileChosenCalls() const { return m_fileChosenCalls; }
    QStringList openedUrls() const { return m_openedUrls; }

    Q_INVOKABLE void reset();
    // Emit the typed signals as the core does.
    Q_INVOKABLE void sendUsbError(int error, const QString &error_name);
    Q_INVOKABLE void sendFwVersion(const QVariantList &bytes);

signals:
    void updateInfo(int error);
    void usbError(UpdaterNs::ErrorCodes error, QString error_name);
    void deviceFwVersion(QByteArray fwVersion);
    void appDownloaded();
    void blDownloaded();
    void stateChanged();

public slots:
    void updatePod(QString updateFilePath);
    bool checkPodConnected();
    QString handleFileChosen(QString urlString);
    void openUrl(const QUrl &url);

private:
    bool m_connected = false;
    QString m_chosenPath;
    int m_checkCalls = 0;
    QStringList m_updatePodCalls;
    QStringList m_fileChosenCalls;
    QStringList m_openedUrls;
};
