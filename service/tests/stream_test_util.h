#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvo::service::test {

// A streamed transcription over a plain socket: the test decides when each chunk goes, can pause and
// can hang up, and reads the answer whenever the service sends it.
class RawStream {
public:
    RawStream(int port, const std::string& target, const std::string& token)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const timeval deadline { 60, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the service");
        std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!token.empty())
            head += "Authorization: Bearer " + token + "\r\n";
        head += "Content-Type: audio/flac\r\nTransfer-Encoding: chunked\r\n\r\n";
        write(head);
    }
    ~RawStream() { hangUp(); }
    RawStream(const RawStream&) = delete;
    RawStream& operator=(const RawStream&) = delete;

    // One chunk (writes to a service that already answered are lost, as for a real client).
    void send(std::string_view bytes)
    {
        if (bytes.empty())
            return;
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        write(std::string(size) + std::string(bytes) + "\r\n");
    }
    // `bytes` in chunks of `chunk` bytes, up to an answer that comes early (a refusal).
    void sendInChunks(std::string_view bytes, size_t chunk)
    {
        for (size_t at = 0; at < bytes.size() && !answered(); at += chunk)
            send(bytes.substr(at, chunk));
    }
    bool answered() const
    {
        pollfd p { m_fd, POLLIN, 0 };
        return ::poll(&p, 1, 0) > 0;
    }
    void end()
    {
        if (!answered())
            write("0\r\n\r\n");
    }
    void hangUp()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    struct Answer {
        int status = 0; // 0: the connection ended without an answer
        std::string body;
    };
    // Waits for the service's answer (status line, headers, a body of Content-Length bytes).
    Answer answer()
    {
        std::string in;
        char buffer[4096];
        size_t headEnd = std::string::npos;
        size_t length = 0;
        Answer a;
        for (;;) {
            if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
                a.status = std::stoi(in.substr(9, 3));
                const auto at = in.find("Content-Length: ");
                length = at < headEnd ? std::stoul(in.substr(at + 16)) : 0;
                headEnd += 4;
            }
            if (headEnd != std::string::npos && in.size() >= headEnd + length) {
                a.body = in.substr(headEnd, length);
                return a;
            }
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return {};
            in.append(buffer, size_t(n));
        }
    }

    // True when the service closes the connection after its answer (within 5 s).
    bool closedByService()
    {
        pollfd p { m_fd, POLLIN, 0 };
        char byte = 0;
        return ::poll(&p, 1, 5000) > 0 && ::recv(m_fd, &byte, 1, 0) == 0;
    }

private:
    void write(const std::string& bytes)
    {
        for (size_t at = 0; at < bytes.size() && m_fd >= 0;) {
            const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += size_t(n);
        }
    }

    int m_fd = -1;
};

inline void runSox(const QStringList& args)
{
    QProcess sox;
    sox.start("sox", args);
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0)
        throw std::runtime_error("sox failed: " + sox.readAllStandardError().toStdString());
}

// As a recorder writes a FLAC file while recording: the header gives no length and no checksum.
inline std::string asRecorded(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("no FLAC file");
    std::string flac = f.readAll().toStdString();
    // STREAMINFO (after "fLaC" and its block header): the sample count is the low 36 bits of bytes
    // 13..17 of the block, the MD5 sum the last 16 bytes.
    flac[8 + 13] = char(flac[8 + 13] & 0xf0);
    for (size_t i = 8 + 14; i < 8 + 34; ++i)
        flac[i] = 0;
    return flac;
}

inline QString librivoxClip(const QString& clip)
{
    return "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-" + clip + ".wav";
}

// A recording of Debian's pocketsphinx test data (LibriVox), converted by sox with `soxArgs` (and
// `effects`) into a FLAC file as a recorder writes it.
inline std::string librivoxFlac(
    const QStringList& soxArgs, const QStringList& effects = {}, const QString& clip = "0870")
{
    QTemporaryDir dir;
    const QString out = dir.filePath("clip.flac");
    runSox(QStringList { "-D", librivoxClip(clip) } + soxArgs + QStringList { out } + effects);
    return asRecorded(out);
}

// The LibriVox clips one after the other, `gapSeconds` of silence between them, as a 16 kHz mono
// FLAC file as a recorder writes it; cut to `seconds` when given.
inline std::string joinedLibrivoxFlac(const QStringList& clips, double gapSeconds, double seconds = 0)
{
    QTemporaryDir dir;
    const QString gap = dir.filePath("gap.wav");
    runSox({ "-n", "-r", "16000", "-c", "1", "-b", "16", gap, "trim", "0", QString::number(gapSeconds) });
    QStringList args { "-D" };
    for (const auto& clip : clips) {
        if (args.size() > 1)
            args << gap;
        args << librivoxClip(clip);
    }
    const QString out = dir.filePath("joined.flac");
    args << out;
    if (seconds > 0)
        args << "trim"
             << "0" << QString::number(seconds);
    runSox(args);
    return asRecorded(out);
}

} // namespace talvo::service::test
