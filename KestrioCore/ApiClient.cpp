/*
 * Talks to the step service over HTTP: sends steps, checks app keys and asks for the latest
 * release. Each call builds its request on baseUrl, runs it through an HttpExchange and turns a
 * status or body it cannot use into an ApiFailure. A step's answer comes from the first line of
 * the response, and speech may follow on the same connection, read later through the getters in
 * StepAnswer. Steps alone are retried, once, after a network failure.
 */
#include "KestrioCore/ApiClient.h"

#include "KestrioCore/AudioLines.h"
#include "KestrioCore/Cancelled.h"
#include "KestrioCore/Url.h"

#include <charconv>
#include <exception>
#include <string_view>

#ifndef KESTRIO_PRODUCTION_API
#error "KESTRIO_PRODUCTION_API is a build setting (see KestrioCore/CMakeLists.txt)"
#endif
// App keys travel to this origin in request bodies.
static_assert(std::string_view(KESTRIO_PRODUCTION_API).starts_with("https://"),
              "the production step service is an HTTPS origin");

namespace kestrio {

namespace {

constexpr double otherTimeout = 15;
constexpr std::size_t maxSmallBody = 1024 * 1024; // key checks, releases and error bodies

constexpr std::string_view stepPath = "/v1/desktop/step";
constexpr std::string_view keyPath = "/v1/desktop/key";
constexpr std::string_view latestPath = "/v1/desktop/latest";

// A header value that could end the header line early is not sent at all.
bool isHeaderSafe(std::string_view value) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative where char
    // is signed and being refused as control characters.
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string errorCode(std::string_view body) {
    try {
        // A body in another shape, such as a proxy's HTML page, must not hide the HTTP status, so
        // the caller still gets a refusal with the code "unknown".
        return decodeText<ApiErrorBody>(body).error.code;
    } catch (const DecodingError&) {
        return "unknown";
    }
}

// The client throws nothing but a stop or an ApiFailure: anything else on the way (a transfer
// thread that cannot start, memory running out) is a network failure, which callers handle.
template <class Call>
auto failingAsNetwork(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const Cancelled&) {
        // A stop has to pass unchanged: as a network failure it would make answer() send the step
        // again.
        throw;
    } catch (const ApiFailure&) {
        throw;
    } catch (const std::exception&) {
        throw ApiFailure::network();
    }
}

} // namespace

// ---- MacRelease ----

std::optional<std::vector<std::int64_t>> MacRelease::parts(std::string_view version) {
    std::vector<std::int64_t> numbers;
    std::size_t begin = 0;
    while (begin <= version.size()) {
        // Without a further dot, find gives npos and the minimum turns it into the end of the
        // text. For "1.2.3" the last piece ends at 5, begin becomes 6 and the loop stops.
        const std::size_t end = std::min(version.find('.', begin), version.size());
        std::string_view piece = version.substr(begin, end - begin);
        begin = end + 1;
        // Empty pieces are skipped, not refused: "1..2.3" reads as 1, 2, 3.
        if (piece.empty())
            continue;
        // A sign is allowed and "-0" is zero, as integer parsing elsewhere reads them.
        if (piece.front() == '+' && piece.size() > 1 && piece[1] != '-' && piece[1] != '+')
            piece.remove_prefix(1);
        std::int64_t number = 0;
        const auto [rest, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // The whole piece must be a number, so "3beta" is refused, as are negative numbers and
        // values too large for 64 bits.
        if (error != std::errc{} || rest != piece.data() + piece.size() || number < 0)
            return std::nullopt;
        numbers.push_back(number);
    }
    if (numbers.size() != 3)
        return std::nullopt;
    return numbers;
}

// Compares number by number from the left, so 1.10.0 is newer than 1.9.9, which a text comparison
// would get wrong. A version that cannot be read on either side gives false.
bool MacRelease::isNewer(std::string_view current) const {
    const auto mine = parts(version);
    const auto theirs = parts(current);
    return mine && theirs && *mine > *theirs;
}

template <>
MacRelease fromJson<MacRelease>(const Json& json) {
    if (!json.is_object())
        throw DecodingError("expected an object");
    const auto version = json.find("version");
    const auto url = json.find("url");
    if (version == json.end() || !version->is_string() || url == json.end() || !url->is_string())
        throw DecodingError("a release needs a version and a url");
    if (!Url::parse(url->get_ref<const std::string&>()))
        throw DecodingError("the release url is not a URL");
    return MacRelease{version->get<std::string>(), url->get<std::string>()};
}

// ---- ApiClient ----

const std::string& ApiClient::productionBase() {
    static const std::string base = KESTRIO_PRODUCTION_API;
    return base;
}

// A null session means the shared one.
ApiClient::ApiClient(std::string base, std::shared_ptr<HttpSession> httpSession,
                     std::optional<std::string> model, double timeout)
    : baseUrl(std::move(base)), session(httpSession ? std::move(httpSession) : HttpSession::shared()),
      evalModel(std::move(model)), stepTimeout(timeout) {}

std::string ApiClient::url(std::string_view path) const {
    const auto parsed = Url::parse(baseUrl);
    if (!parsed || !parsed->host)
        throw ApiFailure::network(); // nothing can be sent to a base that is not a URL
    return parsed->appendingPath(path).text();
}

HttpRequest ApiClient::request(std::string_view path, std::string body, double timeout) const {
    HttpRequest http{.url = url(path),
                     .post = true,
                     .headers = {"content-type: application/json"},
                     .body = std::move(body),
                     .timeout = timeout};
    // An unsafe model name drops the header while the request still goes out.
    if (evalModel && isHeaderSafe(*evalModel))
        http.headers.push_back("x-kestrio-eval-model: " + *evalModel);
    return http;
}

StepAnswer ApiClient::lines(const HttpRequest& step, std::stop_token stop) const {
    auto exchange = std::make_unique<HttpExchange>(session, step, maxLine);
    const HttpHead head = exchange->head(stop);
    // A missing first line becomes empty text and takes the same path as a malformed one.
    const std::string first = exchange->readLine(stop).value_or("");

    // The status is checked before the step is decoded, because a refusal carries an error body in
    // place of a step.
    if (head.status != 200)
        throw ApiFailure::refused(head.status, errorCode(first));

    DesktopStep decoded;
    try {
        decoded = decodeText<DesktopStepResponse>(first).step;
    } catch (const DecodingError&) {
        throw ApiFailure::badAnswer();
    }
    if (head.contentType.find("event-stream") == std::string::npos)
        return StepAnswer{std::move(decoded), nullptr, nullptr}; // the rest of the body goes unread

    // The exchange moves into the reader and the reader into AudioLines, which both getters share.
    // The connection therefore stays open until the last copy of either getter is gone.
    auto audio = std::make_shared<AudioLines>(std::make_unique<LineReader>(std::move(exchange)));
    SpeechGetter speech = [audio] { return audio->audio("speech"); };
    SpeechGetter nextSpeech;
    // The second getter stays empty unless the step is a PointStep with a next part, so callers
    // must test it before calling.
    if (const auto* point = decoded.as<PointStep>(); point && point->next)
        nextSpeech = [audio] { return audio->audio("next"); };
    return StepAnswer{std::move(decoded), std::move(speech), std::move(nextSpeech)};
}

StepAnswer ApiClient::answer(const DesktopStepRequest& stepRequest, std::stop_token stop) {
    std::string body;
    try {
        body = encodeText(stepRequest);
    } catch (const EncodingError&) {
        throw ApiFailure::badAnswer();
    }
    // Built outside the try, so a base that is not a URL fails at once without a retry. Both
    // attempts send this same request.
    const HttpRequest step = request(stepPath, std::move(body), stepTimeout);
    try {
        return failingAsNetwork([&] { return lines(step, stop); });
    } catch (const ApiFailure& failure) {
        // A refusal or a bad answer would not improve by asking again, so it goes straight to the
        // caller.
        if (failure != ApiFailure::network())
            throw;
    }
    // The retry covers the exchange up to the decoded step. Speech is read after lines() has
    // returned, so a failure there does not send the step again.
    return failingAsNetwork([&] { return lines(step, stop); }); // one immediate retry after a network failure
}

DesktopStep ApiClient::next(const DesktopStepRequest& stepRequest, std::stop_token stop) {
    // Keeps the step and lets the speech getters go, and with them their hold on the connection.
    return answer(stepRequest, stop).step;
}

std::string ApiClient::post(std::string_view path, std::string body, double timeout,
                            std::stop_token stop) const {
    return failingAsNetwork([&] {
        HttpExchange exchange(session, request(path, std::move(body), timeout), maxSmallBody);
        const HttpHead head = exchange.head(stop);
        // The body is read before the status is judged, since a refusal's error code is inside it.
        std::string received = exchange.readAll(maxSmallBody, stop);
        if (head.status != 200)
            throw ApiFailure::refused(head.status, errorCode(received));
        return received;
    });
}

std::optional<std::string> ApiClient::get(std::string_view path, double timeout, std::stop_token stop) const {
    try {
        return failingAsNetwork([&]() -> std::optional<std::string> {
            HttpExchange exchange(session, HttpRequest{.url = url(path), .timeout = timeout}, maxSmallBody);
            const HttpHead head = exchange.head(stop);
            if (head.status == 204)
                return std::nullopt;
            // The error body is left unread here, hence the fixed code.
            if (head.status != 200)
                throw ApiFailure::refused(head.status, "unknown");
            return exchange.readAll(maxSmallBody, stop);
        });
    } catch (const Cancelled&) {
        // Unlike post(), a stop surfaces as a network failure, so callers of latestRelease()
        // handle one kind of exception for both.
        throw ApiFailure::network();
    }
}

bool ApiClient::check(const std::string& appKey, std::stop_token stop) const {
    try {
        post(keyPath, jsonText(Json{{"appKey", appKey}}), otherTimeout, stop);
        return true;
    } catch (const ApiFailure& failure) {
        // Only 401 means the key was turned down. Other failures are rethrown, so false is not
        // mistaken for a service that is down or unreachable.
        if (const auto* refused = std::get_if<ApiFailure::Refused>(&failure.value);
            refused && refused->status == 401)
            return false;
        throw;
    }
}

// Nothing comes back for a 204, an empty or undecodable body, or a url with a scheme that is not
// accepted; transfer failures and refusals throw.
std::optional<MacRelease> ApiClient::latestRelease(std::stop_token stop) const {
    const std::optional<std::string> body = get(latestPath, otherTimeout, stop);
    if (!body || body->empty())
        return std::nullopt;
    std::optional<MacRelease> release;
    try {
        release = decodeText<MacRelease>(*body);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    // Plain HTTP only from a loopback address: the local step service's own releases.
    const auto url = Url::parse(release->url);
    // The url can be dereferenced unchecked because fromJson has already refused a release whose
    // url does not parse.
    if (url->scheme != "https" && !(url->scheme == "http" && url->isLoopback()))
        return std::nullopt;
    return release;
}

} // namespace kestrio
