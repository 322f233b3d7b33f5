#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <cstdio>

// What the command line tells: lines for people (a progress bar redrawn in place when
// standard output is a terminal), or with --json one JSON object per line and event on
// standard output. Failures and notes for people go to standard error.
class CliOutput
{
public:
    static constexpr int REDRAW_MS = 100; // the bar at most ten times a second

    CliOutput(bool json, bool terminal, FILE *out = stdout, FILE *err = stderr);

    bool json() const { return m_json; }

    // A run entered a phase (UpdaterNs::Phase).
    void phase(int phase);
    // Per cent of the image being written.
    void progress(int percent, const QString &image, int phase);
    // One sensor of `list`: its fields for --json, its line for people.
    void sensor(const QJsonObject &fields, const QString &line);
    // The end of a run or of a command: code is a result code of UpdaterNs::ErrorCodes, or
    // -1 when no run ended (result then names what happened instead).
    void outcome(int code, const QString &result, const QString &words, const QString &details,
                 int exitCode, const QJsonObject &extra = QJsonObject());
    // Any other event for --json (type and fields) and its line for people (standard error).
    void event(const QString &type, const QJsonObject &fields, const QString &line);
    // A line for people only (standard error); nothing with --json.
    void note(const QString &line);

private:
    void emitJson(QJsonObject object);
    void endBar();
    void line(FILE *stream, const QString &text);

    bool m_json;
    bool m_terminal;
    FILE *m_out;
    FILE *m_err;
    bool m_barOpen = false;
    int m_lastPercent = -1;
    QString m_lastImage;
    QElapsedTimer m_sinceDraw;
};
