/*
 * Checks and normalises what a request says about itself, and writes files so that readers see the
 * old or the new content. The host check and the media type check compare lower-cased text, while
 * addresses go through inet_pton so that different spellings of one address become equal.
 * clientAddress builds on normalizedAddress for the peer and for each forwarded entry. The
 * functions share no state and can be called from several threads at once.
 */
#include "service/request_guards.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

namespace talvo::service {

namespace {

std::string lower(std::string s)
{
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    for (auto& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isIpAddress(const std::string& name, bool bracketed)
{
    // 16 bytes hold an IPv6 address, the larger of the two results; only the return value is used.
    unsigned char buffer[16];
    if (bracketed)
        return ::inet_pton(AF_INET6, name.c_str(), buffer) == 1;
    // Four decimal parts only: inet_pton refuses the short and octal forms browsers would resolve.
    return ::inet_pton(AF_INET, name.c_str(), buffer) == 1;
}

} // namespace

bool isAllowedHost(const std::string& hostHeader, const std::vector<std::string>& names)
{
    if (hostHeader.empty() || hostHeader.size() > 260)
        return false;
    std::string host = lower(hostHeader);
    std::string port;
    bool bracketed = false;
    // An IPv6 address contains colons itself, so it has to stand in brackets to be told from the
    // port. With ":8080" after the closing bracket, rest is ":8080", port "8080", and host the
    // text between the brackets.
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos)
            return false;
        const std::string rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        port = rest.empty() ? std::string() : rest.substr(1);
        host = host.substr(1, close - 1);
        bracketed = true;
        // A colon without a port is refused here, as it is in the branch for names below.
        if (rest == ":")
            return false;
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        // Splits at the first colon. An IPv6 address without brackets leaves further colons in
        // port and fails the digit check.
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (port.empty())
            return false;
    }
    // A missing port is an empty string and passes.
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) || port.size() > 5)
        return false;
    // One final dot marks a fully qualified name, so "localhost." counts as "localhost". The check
    // for an empty host comes after this, because "." alone ends up empty.
    if (!bracketed && !host.empty() && host.back() == '.')
        host.pop_back();
    if (host.empty())
        return false;
    if (host == "localhost" || isIpAddress(host, bracketed))
        return true;
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        std::string n = lower(name);
        // The host lost its brackets above, so a configured name written with brackets has to lose
        // them too before the two can be equal.
        if (n.size() > 2 && n.front() == '[' && n.back() == ']')
            n = n.substr(1, n.size() - 2);
        return n == host;
    });
}

std::optional<std::string> normalizedAddress(std::string_view text)
{
    std::string s(text);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    // find_first_not_of gives npos for blank or empty text; std::min turns that into the length,
    // and the string ends up empty.
    s.erase(0, std::min(s.size(), s.find_first_not_of(" \t")));
    if (s.size() > 2 && s.front() == '[' && s.back() == ']')
        s = s.substr(1, s.size() - 2);
    char out[INET6_ADDRSTRLEN];
    unsigned char v4[4];
    unsigned char v6[16];
    if (::inet_pton(AF_INET, s.c_str(), v4) == 1)
        return std::string(::inet_ntop(AF_INET, v4, out, sizeof out));
    if (::inet_pton(AF_INET6, s.c_str(), v6) != 1)
        return std::nullopt;
    // IPv4-mapped addresses start with these twelve bytes; the last four are the IPv4 address.
    // Returning it in IPv4 form makes a client look the same whether it came over an IPv4 or a
    // dual-stack socket.
    static const unsigned char mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    if (std::equal(mapped, mapped + 12, v6))
        return std::string(::inet_ntop(AF_INET, v6 + 12, out, sizeof out));
    return std::string(::inet_ntop(AF_INET6, v6, out, sizeof out));
}

std::string clientAddress(const std::string& peer, const std::vector<std::string>& forwardedFor,
    const std::vector<std::string>& trustedProxies)
{
    // A plain text comparison, so the entries of trustedProxies must have the form that
    // normalizedAddress returns.
    auto trusted = [&](const std::string& address) {
        return std::find(trustedProxies.begin(), trustedProxies.end(), address) != trustedProxies.end();
    };
    // A peer that is no readable address is kept as it stands.
    std::string address = normalizedAddress(peer).value_or(peer);
    if (!trusted(address))
        return address;
    // The views point into forwardedFor. Several headers form one list: "A, B" and "C" give the
    // hops A, B, C.
    std::vector<std::string_view> hops;
    for (const auto& header : forwardedFor) {
        std::string_view rest(header);
        while (true) {
            const auto comma = rest.find(',');
            hops.push_back(rest.substr(0, comma));
            // After the last comma find returns npos, and substr has already taken the whole rest.
            // An empty header adds one empty hop, which is unreadable.
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    // Example with trusted proxies P and Q: peer Q and hops A, B, P. P is trusted and skipped, B
    // is returned, and A is never looked at.
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        const auto hopAddress = normalizedAddress(*hop);
        if (!hopAddress)
            break;
        address = *hopAddress;
        if (!trusted(address))
            return address;
    }
    // Reached without any hops, with an unreadable one, or when all of them are trusted. address
    // may by now hold a hop, so the peer is worked out again.
    return normalizedAddress(peer).value_or(peer);
}

bool isJsonMediaType(const std::string& contentType)
{
    // Without a semicolon find returns npos and substr keeps the whole text. "Application/JSON ;
    // charset=utf-8" becomes "application/json " and loses its blank below.
    std::string type = lower(contentType.substr(0, contentType.find(';')));
    const auto first = type.find_first_not_of(" \t");
    const auto last = type.find_last_not_of(" \t");
    if (first == std::string::npos)
        return false;
    return type.substr(first, last - first + 1) == "application/json";
}

std::string escapeForLog(std::string_view text)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Escaping the backslash keeps the output unambiguous: a line feed becomes \x0a, while a
        // client that sends those four characters gets \x5cx0a.
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

void writeFileDurably(const std::filesystem::path& file, std::string_view data, bool privateFile)
{
    // It sits in the same directory because rename only works within one file system. The name is
    // fixed for each target, so writes to one target must not overlap.
    const std::filesystem::path partial = file.string() + ".partial";
    // Takes the error number as an argument because unlink may change errno. It always throws, so
    // nothing after a call to it runs.
    auto fail = [&](const char* step, int error) {
        ::unlink(partial.c_str());
        throw std::runtime_error(std::string("cannot ") + step + " " + file.string() + ": " + std::strerror(error));
    };
    const int fd
        = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, privateFile ? 0600 : 0644);
    // Throws directly instead of through fail, since nothing was opened that would need removing.
    if (fd < 0)
        throw std::runtime_error("cannot create " + partial.string() + ": " + std::strerror(errno));
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        // A signal arrived before anything was written; the same part is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved before close can change it. A write of 0 bytes sets no errno and
            // would repeat forever, so it is reported as EIO.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            fail("write", error);
        }
        // write may take less than it was given; the next round goes on from there.
        written += size_t(n);
    }
    // Flushed before the rename, so that the final name does not come to stand for data that has
    // not reached the disk.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        fail("flush", error);
    }
    if (::close(fd) != 0)
        fail("close", errno);
    // rename replaces an existing file in one step: whoever opens it gets either the old content
    // or the new.
    if (::rename(partial.c_str(), file.c_str()) != 0)
        fail("rename", errno);
}

} // namespace talvo::service
