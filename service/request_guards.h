#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::service {

// True when a request's Host header names this service: "localhost", an IP address (a page served
// from a literal address is this service's own origin) or one of `names` (the --host address and the
// --allow-host names), with or without a port. Anything else may be a DNS-rebinding page's name.
bool isAllowedHost(const std::string& hostHeader, const std::vector<std::string>& names);

// The canonical text form of an IPv4 or IPv6 address (IPv4-mapped IPv6 as IPv4); nothing for other text.
std::optional<std::string> normalizedAddress(std::string_view text);

// The client's address for throttling: `peer` itself, unless `peer` is one of `trustedProxies`; then
// the right-most address of the X-Forwarded-For values (`forwardedFor`, in header order) that is not a
// trusted proxy itself. Entries a client wrote lie left of what the proxies appended and are never
// reached while a trusted proxy's entry is valid; an unreadable entry ends the walk at the peer.
std::string clientAddress(const std::string& peer, const std::vector<std::string>& forwardedFor,
    const std::vector<std::string>& trustedProxies);

// True for "application/json", with or without parameters.
bool isJsonMediaType(const std::string& contentType);

// Client-supplied text made safe for a one-line log entry: control characters, backslashes and bytes
// outside ASCII become \xNN.
std::string escapeForLog(std::string_view text);

// Writes `data` to `file` whole or not at all: into a temporary file next to it, checked through
// write, fsync and close, then renamed. Throws std::runtime_error (nothing left behind) on failure.
void writeFileDurably(const std::filesystem::path& file, std::string_view data, bool privateFile = true);

} // namespace talvo::service
