#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::service {

// True when a request's Host header names this service: "localhost", an IP address (a page served
// from a literal address is this service's own origin) or one of `names` (the --host address and the
// --allow-host names), with or without a port. Anything else may be a DNS-rebinding page's name.
bool isAllowedHost(const std::string& hostHeader, const std::vector<std::string>& names);

// True for "application/json", with or without parameters.
bool isJsonMediaType(const std::string& contentType);

// Client-supplied text made safe for a one-line log entry: control characters, backslashes and bytes
// outside ASCII become \xNN.
std::string escapeForLog(std::string_view text);

// Writes `data` to `file` whole or not at all: into a temporary file next to it, checked through
// write, fsync and close, then renamed. Throws std::runtime_error (nothing left behind) on failure.
void writeFileDurably(const std::filesystem::path& file, std::string_view data, bool privateFile = true);

} // namespace talvo::service
