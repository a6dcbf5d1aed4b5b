#pragma once
// The console pages of the local step service: /mac/link, where a sign-in link from the app is
// confirmed and its key's hash recorded, and /mac, which makes a key to paste. Plain HTML with
// inline CSS that works without script; every text from the link is escaped.

#include "tools/stepd/KeyStore.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrio::stepd {

// A page to send back: the status and the HTML document.
struct Page {
    int status = 200;
    std::string html;
};

// Query items or form fields by name, already percent-decoded.
using Fields = std::multimap<std::string, std::string>;

// Text as HTML character data or attribute value: & < > " ' become entities.
std::string htmlEscaped(std::string_view text);

// The fields of an application/x-www-form-urlencoded body.
Fields formFields(std::string_view body);

class Console {
public:
    // How long a shown /mac/link page can be confirmed, and how many can wait at once.
    static constexpr std::chrono::minutes tokenLifetime{30};
    static constexpr std::size_t maxTokens = 1000;

    explicit Console(KeyStore& keys) : keys(keys) {}

    // GET /mac/link?h&c&n&t: the code to compare and the "Connect this Mac" button, whose form
    // carries a token made for this page alone.
    Page linkPage(const Fields& query);
    // POST /mac/link: records h when the form's token is one this console made for that h.
    Page connect(const Fields& form);
    // GET /mac: a new key, recorded by its hash and shown this once.
    Page newKeyPage();

    // The Content-Security-Policy of every page: nothing but inline style, the one copy script,
    // forms posting back here, no framing.
    static const std::string& securityPolicy();

private:
    struct Waiting {
        std::string hash;
        std::chrono::steady_clock::time_point shown;
    };

    KeyStore& keys;
    std::mutex mutex;
    std::map<std::string, Waiting> tokens;
};

} // namespace kestrio::stepd
