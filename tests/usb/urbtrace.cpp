/*
 * Turns recorded transfers into short text lines, in recorded order, so that tests can compare a
 * whole exchange as one string list.
 */
#include "urbtrace.h"

QString urbLine(const EmulatedSensor::Urb &urb)
{
    using Outcome = EmulatedSensor::UrbOutcome;
    // Endpoint 0x01 becomes "01" and 0x81 becomes "81".
    QString line = QString::number(urb.endpoint, 16).rightJustified(2, QLatin1Char('0'));
    if (urb.isIn())
        line += QStringLiteral("> %1:").arg(urb.requested);
    else
        line += QLatin1Char('<');
    switch (urb.outcome) {
    case Outcome::Completed:
        return line + QLatin1Char(' ') + QString::fromLatin1(urb.data.toHex());
    case Outcome::TimedOut:
        return line + QStringLiteral(" timeout");
    case Outcome::Stalled:
        return line + QStringLiteral(" stall");
    case Outcome::NoDevice:
        return line + QStringLiteral(" no device");
    // Leaves the switch for the final return, which also covers a value outside the enum.
    case Outcome::Pending:
        break;
    }
    return line + QStringLiteral(" pending");
}

QStringList urbTrace(const QVector<EmulatedSensor::Urb> &urbs)
{
    QStringList lines;
    for (const auto &urb : urbs)
        lines << urbLine(urb);
    return lines;
}
