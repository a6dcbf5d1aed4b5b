#pragma once
// The HTTP client of the step service: the step (with the spoken audio streamed after it on the
// same response), the app-key check and the latest release. Every transport, HTTP and decoding
// problem becomes an ApiFailure; a stop of the caller's token becomes Cancelled.

#include "KestrioCore/GuideContracts.h"
#include "KestrioCore/HttpExchange.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio {

// The answer of the latest-release call.
struct MacRelease {
    std::string version; // three dot-separated numbers
    std::string url;     // where the release archive is downloaded; https (http only to loopback)

    // The three numbers of a version text, or nothing.
    static std::optional<std::vector<std::int64_t>> parts(std::string_view version);
    // Whether this release's numbers come after those of `current`; false when either is unreadable.
    bool isNewer(std::string_view current) const;

    bool operator==(const MacRelease&) const = default;
};

template <>
MacRelease fromJson<MacRelease>(const Json& json);

class ApiClient : public StepAPI {
public:
    // The production step service's origin, a build setting.
    static const std::string& productionBase();

    // The longest line read from a response: generous enough for a whole audio file.
    static constexpr std::size_t maxLine = 32 * 1024 * 1024;

    ApiClient(std::string base, std::shared_ptr<HttpSession> session, std::optional<std::string> evalModel,
              double stepTimeout = 25);

    DesktopStep next(const DesktopStepRequest& request, std::stop_token stop) override;
    StepAnswer answer(const DesktopStepRequest& request, std::stop_token stop) override;

    // True for a valid key, false for one the service rejects with 401.
    bool check(const std::string& appKey, std::stop_token stop = {}) const;
    // Nothing when there is no usable release. Every transport failure, a stop included, is
    // ApiFailure::network().
    std::optional<MacRelease> latestRelease(std::stop_token stop = {}) const;

    const std::string& base() const { return baseUrl; }

private:
    HttpRequest request(std::string_view path, std::string body, double timeout) const;
    std::string url(std::string_view path) const;
    StepAnswer lines(const HttpRequest& step, std::stop_token stop) const;
    std::string post(std::string_view path, std::string body, double timeout, std::stop_token stop) const;
    std::optional<std::string> get(std::string_view path, double timeout, std::stop_token stop) const;

    std::string baseUrl;
    std::shared_ptr<HttpSession> session;
    std::optional<std::string> evalModel;
    double stepTimeout;
};

} // namespace kestrio
