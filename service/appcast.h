#pragma once

#include <string>

namespace talvo::service {

// The Windows (MSIX) update feed: an RSS appcast with one item for `version`, whose enclosure lies
// under `baseUrl` (e.g. "http://127.0.0.1:8787").
std::string appcastXml(const std::string& version, const std::string& baseUrl, const std::string& pubDate);

// RFC 822 date of now, as RSS wants it.
std::string rssDateNow();

} // namespace talvo::service
