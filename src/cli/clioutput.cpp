/*
 * Turns each report of a command into either one compact JSON object per line or plain text, as
 * m_json decides. Text lines go through line(), which first closes an open progress bar, so that
 * lines and bar can share one terminal. The bar's state (m_barOpen, m_lastPercent, m_lastImage) is
 * kept from call to call to tell a real change from a repeat. Each write is flushed, so a reader
 * sees it at once.
 */
#include "clioutput.h"

#include "cliwords.h"

#include <QJsonDocument>

CliOutput::CliOutput(bool json, bool terminal, FILE *out, FILE *err)
    : m_json(json)
    , m_terminal(terminal)
    , m_out(out)
    , m_err(err)
{}

void CliOutput::emitJson(QJsonObject object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    fwrite(text.constData(), 1, size_t(text.size()), m_out);
    fputc('\n', m_out);
    fflush(m_out);
}

void CliOutput::line(FILE *stream, const QString &text)
{
    endBar();
    const QByteArray bytes = text.toLocal8Bit();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fputc('\n', stream);
    fflush(stream);
}

// The next line starts below the bar.
void CliOutput::endBar()
{
    if (!m_barOpen)
        return;
    m_barOpen = false;
    // No percentage that progress() accepts equals -1, so the next call draws a new bar even at
    // the same value.
    m_lastPercent = -1;
    fputc('\n', m_out);
    fflush(m_out);
}

void CliOutput::phase(int phase)
{
    if (m_json) {
        emitJson({{QStringLiteral("event"), QStringLiteral("phase")},
                  {QStringLiteral("phase"), CliWords::phaseName(phase)},
                  {QStringLiteral("words"), CliWords::phase(phase)}});
        return;
    }
    line(m_out, CliWords::phase(phase));
}

void CliOutput::progress(int percent, const QString &image, int phase)
{
    if (percent < 0)
        return;
    if (m_json) {
        // Repeats are dropped: 40, 40, 41 for one image give two events.
        if (percent == m_lastPercent && image == m_lastImage)
            return;
        m_lastPercent = percent;
        m_lastImage = image;
        emitJson({{QStringLiteral("event"), QStringLiteral("progress")},
                  {QStringLiteral("percent"), percent},
                  {QStringLiteral("image"), image}});
        return;
    }
    // Scripts reading our lines get the phases; the bar is for a person watching.
    if (!m_terminal)
        return;
    const bool changed = image != m_lastImage;
    if (!changed && percent == m_lastPercent)
        return;
    // A skipped redraw leaves m_lastPercent alone: after a drawn 40, a 41 coming 40 ms later is
    // skipped, but a repeated 41 is drawn once REDRAW_MS has passed. A new image and 100 per cent
    // are not held back here.
    if (m_barOpen && !changed && percent < 100 && m_sinceDraw.isValid() &&
        m_sinceDraw.elapsed() < REDRAW_MS)
        return;
    // Must come before the new values are stored, since endBar() resets m_lastPercent.
    if (changed)
        endBar();
    m_sinceDraw.start();
    m_lastPercent = percent;
    m_lastImage = image;
    constexpr int width = 30;
    // Rounded down: 50 per cent fills 15 of the 30 cells, 99 per cent fills 29.
    const int filled = percent * width / 100;
    const QString bar = QStringLiteral("[") + QString(filled, QLatin1Char('#')) +
                        QString(width - filled, QLatin1Char(' ')) + QStringLiteral("] ");
    // The rest of the line is cleared: a shorter text leaves nothing of the longer one.
    const QString text = QStringLiteral("\r") + bar + QStringLiteral("%1 % ").arg(percent, 3) +
                         CliWords::progress(image, phase) + QStringLiteral("\x1b[K");
    const QByteArray bytes = text.toLocal8Bit();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    fflush(m_out);
    m_barOpen = true;
}

void CliOutput::sensor(const QJsonObject &fields, const QString &text)
{
    if (m_json) {
        QJsonObject object = fields;
        // Inserted last, so an "event" key among the fields cannot replace it.
        object.insert(QStringLiteral("event"), QStringLiteral("sensor"));
        emitJson(object);
        return;
    }
    line(m_out, text);
}

void CliOutput::outcome(int code, const QString &result, const QString &words,
                        const QString &details, int exitCode, const QJsonObject &extra)
{
    if (m_json) {
        QJsonObject object = extra;
        object.insert(QStringLiteral("event"), QStringLiteral("outcome"));
        if (code >= 0)
            object.insert(QStringLiteral("code"), code);
        object.insert(QStringLiteral("result"), result);
        object.insert(QStringLiteral("words"), words);
        object.insert(QStringLiteral("details"), details);
        object.insert(QStringLiteral("exit"), exitCode);
        emitJson(object);
        return;
    }
    // Only the words follow the exit code; details go to standard error even on success.
    FILE *stream = exitCode == 0 ? m_out : m_err;
    if (!words.isEmpty())
        line(stream, words);
    if (!details.isEmpty())
        line(m_err, details);
}

void CliOutput::event(const QString &type, const QJsonObject &fields, const QString &text)
{
    if (m_json) {
        QJsonObject object = fields;
        object.insert(QStringLiteral("event"), type);
        emitJson(object);
        return;
    }
    line(m_err, text);
}

void CliOutput::note(const QString &text)
{
    if (!m_json)
        line(m_err, text);
}
