#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace talvo {

// ISO 8601 as it goes on the wire: milliseconds always, "Z" only for UTC values, a local value
// without offset. QDateTime holds milliseconds, so the optional microsecond digits never appear.
QString toIso8601String(const QDateTime& value);

// Accepts ISO 8601 with or without a zone: with one the result is UTC, without it is local time.
// Fractions finer than a millisecond are dropped.
std::optional<QDateTime> parseIso8601(const QString& text);

} // namespace talvo
