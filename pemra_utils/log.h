#pragma once

#include <QString>

#include <cstdio>

namespace talvo {

// Plain log line on standard output with the system's own text.
inline void logLine(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace talvo
