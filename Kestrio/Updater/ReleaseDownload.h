#pragma once
// Fetching a release archive to a file over the shared HTTP session: HTTPS only (plain HTTP only
// to a loopback address, where the local step service and the tests serve), status 200 only,
// redirects only to HTTPS, and no more than a set number of bytes.

#include "KestrioCore/HttpExchange.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrio::ReleaseDownload {

// Whether `url` may be fetched: https, or http to 127.0.0.0/8, [::1] or localhost.
bool allowed(std::string_view url);

// Writes the body to `into` (created, 0600). False for a URL that is not allowed, a transport
// failure, a status other than 200, a body over `maxBytes` or a write error. Cancelled when
// `stop` fires.
bool fetch(const std::shared_ptr<HttpSession>& session, const std::string& url,
           const std::filesystem::path& into, std::uint64_t maxBytes, std::stop_token stop);

} // namespace kestrio::ReleaseDownload
