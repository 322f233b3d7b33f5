// fdl: one download through the product's FileDownloader, for timing it against curl.
//
//   fdl CA_FILE URL FILE
//
// Trusts CA_FILE besides the system's store (this program only; the product trusts the
// system store alone). Exits 0 when the file was saved, 1 with the downloader's message.

#include "filedownloader.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        fprintf(stderr, "usage: fdl CA_FILE URL FILE\n");
        return 2;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(args.at(1)));
    QSslConfiguration::setDefaultConfiguration(tls);

    FileDownloader downloader;
    int status = 1;
    QObject::connect(&downloader, &FileDownloader::fileDownloaded, &app, [&status] {
        status = 0;
        QCoreApplication::quit();
    });
    QObject::connect(&downloader, &FileDownloader::fileDownloaderError, &app,
                     [](const QString &error) {
                         fprintf(stderr, "fdl: %s\n", qPrintable(error));
                         QCoreApplication::quit();
                     });
    downloader.download(args.at(2), args.at(3));
    app.exec();
    return status;
}
