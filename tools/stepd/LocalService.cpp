/*
 * Answers the local service's HTTP requests by joining the planner, voice, key store, release
 * folder and console pages. route ties paths to handlers, which print the request first and then
 * check it, answering with a JSON error or an HTML page when it fails. The step, key and console
 * handlers share one KeyStore, so a key recorded through a page is accepted by the next step
 * request. A step is answered either as one JSON body or as an event stream that carries speech
 * after it. The registered handlers hold this object's address, so it must outlive their use by
 * the server.
 */
#include "tools/stepd/LocalService.h"

#include "tools/stepd/HttpHeaders.h"
#include "tools/stepd/SpokenStep.h"
#include "tools/stepd/StepService.h"

#include "KestrioCore/Channel.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

namespace kestrio::stepd {

namespace {

const char* const jsonType = "application/json";

void refuse(httplib::Response& response, int status, std::string_view code, std::string_view message) {
    response.status = status;
    response.set_content(errorBody(code, message), jsonType);
}

void refuse(httplib::Response& response, const Answer& answer) {
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType);
}

// Pages are never cached (one shows a key), never framed (a framed button could be clicked
// unawares) and run no script but their own.
void show(httplib::Response& response, const Page& page) {
    response.status = page.status;
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Security-Policy", Console::securityPolicy());
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_content(page.html, "text/html; charset=utf-8");
}

// A request without a feature list counts as one that has none of them.
bool has(const std::optional<std::vector<std::string>>& features, std::string_view feature) {
    return features && std::ranges::find(*features, feature) != features->end();
}

} // namespace

// Members are initialized in the order the class declares them, so options must be declared before
// the members that read it here. console refers to keys, not to a copy, and so sees the same
// store.
LocalService::LocalService(Options given)
    : options(std::move(given)), keys(options.dataFolder), console(keys), planner(options.dataFolder) {
    if (options.releasesFolder)
        releases.emplace(*options.releasesFolder);
}

void LocalService::print(const httplib::Request& request) {
    if (options.print)
        options.print(
            requestLine(request.method, request.target, lowerCaseHeaders(request.headers), request.body));
}

// Checks go from cheap to costly: headers, body, key, and only then the planner. Decoding waits
// until the body has passed its check.
void LocalService::step(const httplib::Request& request, httplib::Response& response) {
    const Headers headers = lowerCaseHeaders(request.headers);
    std::optional<std::string> violation = postHeadersViolation(headers);
    if (!violation)
        violation = stepRequestViolation(request.body);
    if (violation)
        return refuse(response, invalidRequest(*violation));
    const auto stepRequest = decodeText<DesktopStepRequest>(request.body);
    try {
        if (!keys.accepts(stepRequest.appKey))
            return refuse(response, 401, "invalid_key", "unknown key");
    } catch (const KeyStoreError&) {
        // Kept apart from 401, so a storage fault does not tell the app that its key is wrong.
        return refuse(response, 500, "key_store", "the key file cannot be read");
    }

    DesktopStep step;
    std::string first;
    // The line is built here as well as the step, while a failure can still become a 500; once a
    // stream has begun, its status has already been sent.
    try {
        step = planner.plan(stepRequest);
        first = stepLine(step);
    } catch (const std::exception&) {
        return refuse(response, 500, "planner_failed", "the planner could not answer");
    }

    // Speech needs the feature, a language and a voice for it. If one is missing the client still
    // gets the step, as plain JSON.
    const bool speech = has(stepRequest.features, "speech") && stepRequest.speechLanguage &&
                        voice.voiceFor(*stepRequest.speechLanguage);
    if (!speech) {
        response.set_content(first, jsonType);
        return;
    }
    const bool stream = has(stepRequest.features, "speech-stream");
    // The provider runs after this method has returned, so it captures copies of the step,
    // language and first line instead of references to the request's data.
    response.set_chunked_content_provider(
        "text/event-stream", [this, step, language = *stepRequest.speechLanguage, stream,
                              first](std::size_t, httplib::DataSink& sink) {
            // espeak-ng speaks on a thread of its own into an unbounded channel, so a client that
            // reads slowly never holds the one voice up for the others.
            Channel<std::string> lines;
            // Queued before the speaker starts, so the step itself reaches the client ahead of any
            // speech.
            lines.push(first);
            // Declared after lines, which it uses by reference, so the thread is joined before the
            // channel is destroyed.
            std::jthread speaker([&](std::stop_token stop) {
                speechLines(
                    voice, step, language, stream,
                    [&lines](std::string line) { lines.push(std::move(line)); }, stop);
                // Ends the reading loop below; without it next() would go on waiting after the
                // last line.
                lines.finish();
            });
            bool open = true;
            // One call sends the whole stream. After a failed write the loop asks the speaker to
            // stop but goes on emptying the channel, without writing, until finish.
            while (const auto line = lines.next()) {
                if (open && !sink.write(line->data(), line->size())) {
                    open = false;
                    speaker.request_stop();
                }
            }
            speaker.join();
            if (open)
                sink.done();
            // False tells the server that the stream broke off; done() is called only when every
            // line was written.
            return open;
        });
}

// Lets a client test a key without asking for a step: an accepted key gets an empty JSON object.
void LocalService::key(const httplib::Request& request, httplib::Response& response) {
    std::optional<std::string> violation = postHeadersViolation(lowerCaseHeaders(request.headers));
    if (!violation)
        violation = keyRequestViolation(request.body);
    if (violation)
        return refuse(response, invalidRequest(*violation));
    const std::string appKey = parseJson(request.body).at("appKey").get<std::string>();
    try {
        if (!keys.accepts(appKey))
            return refuse(response, 401, "invalid_key", "unknown key");
    } catch (const KeyStoreError&) {
        return refuse(response, 500, "key_store", "the key file cannot be read");
    }
    response.set_content("{}\n", jsonType);
}

// No release folder and a folder with no release look alike to the client: 204 with no body.
void LocalService::latest(const httplib::Request& request, httplib::Response& response) {
    if (auto violation = getRequestViolation(lowerCaseHeaders(request.headers), request.body))
        return refuse(response, invalidRequest(*violation));
    const auto release = releases ? releases->newest() : std::nullopt;
    if (!release) {
        response.status = 204;
        return;
    }
    Json body = Json::object();
    body["version"] = release->version;
    // The path must keep matching the route for downloads: a file a.zip is offered as
    // /releases/a.zip, and the pattern there hands "a.zip" to download.
    body["url"] = options.base + "/releases/" + release->fileName;
    response.set_content(jsonText(body) + "\n", jsonType);
}

void LocalService::download(const httplib::Request& request, httplib::Response& response) {
    const auto release = releases ? releases->named(request.matches[1].str()) : std::nullopt;
    std::error_code error;
    // The size is asked for only when a release was found. A file that has vanished since sets
    // error and ends in the same 404 as an unknown name.
    const auto size = release ? std::filesystem::file_size(release->path, error) : 0;
    if (!release || error)
        return refuse(response, 404, "not_found", "no such release");
    // Shared because the provider outlives this method and must be copyable, which a stream is
    // not.
    auto file = std::make_shared<std::ifstream>(release->path, std::ios::binary);
    if (!*file)
        return refuse(response, 404, "not_found", "no such release");
    response.set_header("Content-Disposition", "attachment; filename=\"" + release->fileName + "\"");
    // Called again with a new offset until size bytes are sent, at most 64 KiB each time: 150,000
    // bytes go as 65,536, 65,536 and 18,928.
    response.set_content_provider(
        size, "application/zip", [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char bytes[64 * 1024];
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(bytes, static_cast<std::streamsize>(std::min(length, sizeof bytes)));
            const auto got = static_cast<std::size_t>(file->gcount());
            // Reading nothing returns false and ends the transfer, so a file that shrank meanwhile
            // cannot keep it going forever.
            return got > 0 && sink.write(bytes, got);
        });
}

// Order matters: the server takes the first pattern that matches, so the ".*" handlers must come
// last or they would hide the others registered for the same method.
void LocalService::route(httplib::Server& server) {
    // Wraps a member function so that the request is printed before it is handled, and so even
    // when it is then refused.
    auto printed = [this](auto handler) {
        return [this, handler](const httplib::Request& request, httplib::Response& response) {
            print(request);
            (this->*handler)(request, response);
        };
    };
    server.Post("/v1/desktop/step", printed(&LocalService::step));
    server.Post("/v1/desktop/key", printed(&LocalService::key));
    server.Get("/v1/desktop/latest", printed(&LocalService::latest));
    server.Get("/releases/([^/]+)", printed(&LocalService::download));
    server.Get("/mac/link", [this](const httplib::Request& request, httplib::Response& response) {
        print(request);
        Fields query(request.params.begin(), request.params.end());
        show(response, console.linkPage(query));
    });
    server.Post("/mac/link", [this](const httplib::Request& request, httplib::Response& response) {
        print(request);
        // Fields come from the body alone; items in the address of the POST are not taken as form
        // fields.
        show(response, console.connect(formFields(request.body)));
    });
    server.Get("/mac", [this](const httplib::Request& request, httplib::Response& response) {
        print(request);
        show(response, console.newKeyPage());
    });
    auto elsewhere = [this](const httplib::Request& request, httplib::Response& response) {
        print(request);
        static const std::vector<std::string_view> known = {"/v1/desktop/step", "/v1/desktop/key",
                                                            "/v1/desktop/latest", "/mac", "/mac/link"};
        // Reached only when no handler fits both method and path. A GET of /v1/desktop/step is a
        // known path with the wrong method, so 405; an unlisted path gives 404.
        if (std::ranges::find(known, request.path) != known.end())
            refuse(response, 405, "method_not_allowed", "wrong method");
        else
            refuse(response, 404, "not_found", "no such endpoint");
    };
    server.Get(".*", elsewhere);
    server.Post(".*", elsewhere);
    server.Put(".*", elsewhere);
    server.Patch(".*", elsewhere);
    server.Delete(".*", elsewhere);
    server.Options(".*", elsewhere);
}

} // namespace kestrio::stepd
