// kestrio-stepd: the step service on loopback, for tests and for watching what the app sends, and
// the local default that guides with nothing remote.
//
//   kestrio-stepd [--port N] [--script FILE.json]
//   kestrio-stepd --plan [--port N] [--data DIR] [--releases DIR]
//
// Listens on 127.0.0.1 only (port 0, the default, picks a free port) and first prints
// {"listening":"http://127.0.0.1:PORT"}. Then every request it receives is printed as one JSON line
// (the app key replaced by "<redacted>") and answered: a request that breaks the wire rules with
// 400 and an error body naming the first violation, any other with the next answer of the script,
// and once the script is used up (or without one) with a done step, a valid key or no release.
//
// The script is a JSON array of answers, one taken per answered request in order, whatever the
// endpoint:
//   [{"status": 200, "contentType": "text/event-stream",
//     "lines": [{"step": {"kind": "done", "message": "Done."}}, {"speechEnd": true}, "not json"]},
//    {"status": 401, "lines": [{"error": {"code": "invalid_key", "message": "unknown key"}}]},
//    {"status": 204}]
// "status" defaults to 200, "contentType" to application/json (an empty text sends none); each
// entry of "lines" becomes one line ending in a line feed, a string verbatim and any other value as
// compact JSON; "body" instead gives the whole body verbatim; "delayMs" holds the answer back;
// "speechDelayMs" sends the first line at once and holds the rest of the body back, printing
// {"speechSent": PATH} once it has gone out.
//
// With --plan the planner answers every step, for the app keys recorded through the console pages
// (/mac/link and /mac) in DIR of --data; signs are spoken by espeak-ng when a request asks for
// speech, and /v1/desktop/latest offers the newest Kestrio-VERSION.zip of --releases.
// tools/stepd/README.md says more. Stop it with SIGINT or SIGTERM.

#include "tools/stepd/HttpHeaders.h"
#include "tools/stepd/LocalService.h"
#include "tools/stepd/StepService.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__) // GCC
#define KESTRIO_THREAD_SANITIZER 1
#elif defined(__has_feature) // clang
#if __has_feature(thread_sanitizer)
#define KESTRIO_THREAD_SANITIZER 1
#endif
#endif

#if defined(KESTRIO_THREAD_SANITIZER)
// cpp-httplib comes built without ThreadSanitizer: the synchronisation inlined into it is invisible,
// so its own threads look racy. Its calls are left out; a race in this program's code stops it, so
// the tests that run it notice.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=1";
}
#endif

namespace {

using namespace kestrio;
using namespace kestrio::stepd;

constexpr const char* loopback = "127.0.0.1";
// Far above a request with a full-size screenshot; a bigger body is refused unread.
constexpr std::size_t maxBody = 64 * 1024 * 1024;

struct Options {
    int port = 0;
    std::string script;
    bool plan = false;
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> releases;
};

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "kestrio-stepd: " << problem
              << "\nusage: kestrio-stepd [--port N] [--script FILE.json]\n"
                 "       kestrio-stepd --plan [--port N] [--data DIR] [--releases DIR]\n";
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--port" || arg == "--script" || arg == "--data" || arg == "--releases") && i + 1 >= argc)
            usage(std::string(arg) + " needs a value");
        if (arg == "--port") {
            const std::string_view value = argv[++i];
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (error != std::errc() || end != value.data() + value.size() || options.port < 0 ||
                options.port > 65535)
                usage("--port needs a number from 0 to 65535");
        } else if (arg == "--script") {
            options.script = argv[++i];
        } else if (arg == "--plan") {
            options.plan = true;
        } else if (arg == "--data") {
            options.data = argv[++i];
        } else if (arg == "--releases") {
            options.releases = argv[++i];
        } else {
            usage("unknown argument " + std::string(arg));
        }
    }
    if (options.plan && !options.script.empty())
        usage("--plan and --script do not go together");
    if (!options.plan && (options.data || options.releases))
        usage("--data and --releases need --plan");
    return options;
}

std::vector<Answer> loadScript(const std::string& path) {
    if (path.empty())
        return {};
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "kestrio-stepd: cannot read " << path << "\n";
        std::exit(2);
    }
    std::ostringstream text;
    text << file.rdbuf();
    try {
        return parseScript(text.str());
    } catch (const ScriptError& error) {
        std::cerr << "kestrio-stepd: " << path << ": " << error.what() << "\n";
        std::exit(2);
    }
}

// Flushed at once: a person or a test watches the lines as they come.
void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// `sent` runs once the held rest of a body has gone out.
void write(const Answer& answer, httplib::Response& response, std::function<void()> sent) {
    response.status = answer.status;
    const std::size_t firstEnd = answer.body.find('\n');
    if (answer.speechDelayMs > 0 && firstEnd != std::string::npos && firstEnd + 1 < answer.body.size()) {
        // Chunked, so the step line reaches the client before the held rest (the speech) does.
        response.set_chunked_content_provider(answer.contentType,
                                              [body = answer.body, split = firstEnd + 1,
                                               delay = std::chrono::milliseconds(answer.speechDelayMs),
                                               sent = std::move(sent)](std::size_t, httplib::DataSink& sink) {
                                                  if (!sink.write(body.data(), split))
                                                      return false;
                                                  std::this_thread::sleep_for(delay);
                                                  if (!sink.write(body.data() + split, body.size() - split))
                                                      return false;
                                                  sink.done();
                                                  sent();
                                                  return true;
                                              });
        if (answer.contentType.empty())
            response.headers.erase("Content-Type");
        return;
    }
    if (answer.contentType.empty())
        response.body = answer.body;
    else
        response.set_content(answer.body, answer.contentType);
}

class Service {
public:
    explicit Service(std::vector<Answer> script) : script(std::move(script)) {}

    void answer(std::optional<Endpoint> endpoint, const httplib::Request& request,
                httplib::Response& response) {
        const Headers headers = lowerCaseHeaders(request.headers);
        std::optional<Answer> refusal;
        if (!endpoint) {
            const bool known = request.path == "/v1/desktop/step" || request.path == "/v1/desktop/key" ||
                               request.path == "/v1/desktop/latest";
            refusal = known ? Answer{405, "application/json", errorBody("method_not_allowed", "wrong method")}
                            : Answer{404, "application/json", errorBody("not_found", "no such endpoint")};
        } else {
            std::optional<std::string> violation;
            if (*endpoint == Endpoint::latest) {
                violation = getRequestViolation(headers, request.body);
            } else {
                violation = postHeadersViolation(headers);
                if (!violation)
                    violation = *endpoint == Endpoint::step ? stepRequestViolation(request.body)
                                                            : keyRequestViolation(request.body);
            }
            if (violation)
                refusal = invalidRequest(*violation);
        }
        const std::string line = requestLine(request.method, request.target, headers, request.body);

        Answer chosen;
        {
            std::lock_guard lock(mutex);
            printLine(line);
            chosen = refusal ? *refusal : next < script.size() ? script[next++] : defaultAnswer(*endpoint);
        }
        // Held on this request's own thread, so the answers to other requests still come at once.
        if (chosen.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(chosen.delayMs));
        write(chosen, response, [this, path = request.target] {
            Json line = Json::object();
            line["speechSent"] = path;
            std::lock_guard lock(mutex);
            printLine(jsonText(line));
        });
    }

private:
    std::mutex mutex;
    std::vector<Answer> script;
    std::size_t next = 0;
};

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    std::optional<Service> service;
    if (!options.plan)
        service.emplace(loadScript(options.script));

    httplib::Server server;
    server.set_payload_max_length(maxBody);
    const int port = options.port == 0 ? server.bind_to_any_port(loopback)
                                       : (server.bind_to_port(loopback, options.port) ? options.port : -1);
    if (port < 0) {
        std::cerr << "kestrio-stepd: cannot listen on " << loopback << " port " << options.port << "\n";
        return 1;
    }
    const std::string base = "http://" + std::string(loopback) + ":" + std::to_string(port);

    std::optional<LocalService> local;
    if (options.plan) {
        local.emplace(
            LocalService::Options{options.data, options.releases, base, [](const std::string& line) {
                                      static std::mutex printing;
                                      std::lock_guard lock(printing);
                                      printLine(line);
                                  }});
        local->route(server);
    } else {
        auto route = [&service](std::optional<Endpoint> endpoint) {
            return [&service, endpoint](const httplib::Request& request, httplib::Response& response) {
                service->answer(endpoint, request, response);
            };
        };
        server.Post("/v1/desktop/step", route(Endpoint::step));
        server.Post("/v1/desktop/key", route(Endpoint::key));
        server.Get("/v1/desktop/latest", route(Endpoint::latest));
        server.Get(".*", route(std::nullopt));
        server.Post(".*", route(std::nullopt));
        server.Put(".*", route(std::nullopt));
        server.Patch(".*", route(std::nullopt));
        server.Delete(".*", route(std::nullopt));
        server.Options(".*", route(std::nullopt));
    }

    Json listening = Json::object();
    listening["listening"] = base;
    printLine(jsonText(listening));

    return server.listen_after_bind() ? 0 : 1;
}
