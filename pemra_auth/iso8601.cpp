/*
 * Writes and reads ISO 8601 date-times, keeping the difference between a UTC value and a local
 * one: the writer marks UTC with "Z", and the reader takes a text without a zone as local time.
 */
#include "pemra_auth/iso8601.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace talvo {

QString toIso8601String(const QDateTime& value)
{
    QDateTime v = value;
    // Everything but local time, fixed offsets included, is converted to UTC first: 12:00 at
    // +02:00 is written as 10:00:00.000Z.
    const bool utc = v.timeSpec() != Qt::LocalTime;
    if (utc)
        v = v.toUTC();
    const QDate d = v.date();
    const QTime t = v.time();
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
                       .arg(d.year(), 4, 10, QLatin1Char('0'))
                       .arg(d.month(), 2, 10, QLatin1Char('0'))
                       .arg(d.day(), 2, 10, QLatin1Char('0'))
                       .arg(t.hour(), 2, 10, QLatin1Char('0'))
                       .arg(t.minute(), 2, 10, QLatin1Char('0'))
                       .arg(t.second(), 2, 10, QLatin1Char('0'))
                       .arg(t.msec(), 3, 10, QLatin1Char('0'));
    if (utc)
        text += QLatin1Char('Z');
    return text;
}

std::optional<QDateTime> parseIso8601(const QString& text)
{
    // The separators are optional, so 20240131 backtracks to year 2024, month 01, day 31. A zone
    // is accepted only after a time; a date alone means local midnight.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?\s?(Z|z|[+-]\d\d(?::?\d\d)?)?)?$)"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    // The digits are a fraction, not a count: "5" is padded to 500 ms, and "123456" is cut to 123
    // ms.
    const int msec = m.captured(7).isEmpty() ? 0 : m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(hour, minute, second, msec);
    // The pattern checks digits but not ranges, so an hour of 24 or a second of 60 is turned down
    // here.
    if (!time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // The offset is how far the written time is ahead of UTC, hence the minus: +05:30 gives 19800
    // seconds, and 12:00 becomes 06:30 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace talvo
