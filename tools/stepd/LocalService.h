#pragma once
// kestrio-stepd's local default (--plan): step requests answered by the planner for the keys the
// console pages recorded, spoken signs, and the latest release from a folder, all on one
// cpp-httplib server.

#include "tools/stepd/Console.h"
#include "tools/stepd/KeyStore.h"
#include "tools/stepd/Planner.h"
#include "tools/stepd/Releases.h"
#include "tools/stepd/SpokenSign.h"

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrio::stepd {

class LocalService {
public:
    struct Options {
        std::optional<std::filesystem::path> dataFolder;     // keys and the planner's memories
        std::optional<std::filesystem::path> releasesFolder; // Kestrio-VERSION.zip files
        std::string base;                                    // "http://127.0.0.1:PORT", for download links
        std::function<void(const std::string&)> print;       // one line per request, the key redacted
    };

    explicit LocalService(Options options);

    // Serves every path on `server`; the service outlives it.
    void route(httplib::Server& server);

private:
    void step(const httplib::Request& request, httplib::Response& response);
    void key(const httplib::Request& request, httplib::Response& response);
    void latest(const httplib::Request& request, httplib::Response& response);
    void download(const httplib::Request& request, httplib::Response& response);
    void print(const httplib::Request& request);

    Options options;
    KeyStore keys;
    Console console;
    Planner planner;
    SpokenSign voice;
    std::optional<Releases> releases;
};

} // namespace kestrio::stepd
