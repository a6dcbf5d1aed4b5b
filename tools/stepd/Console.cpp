/*
 * Builds the HTML pages that link a Mac to the step service, and records the hashes of their keys
 * in the KeyStore. Linking takes two steps: linkPage checks the link's fields, remembers a random
 * token with the hash and the time, and puts token and hash into a form; connect records the hash
 * only if that token is still waiting for it. newKeyPage needs no token: it makes a key, records
 * its hash and shows the key. The waiting tokens live in memory under a mutex, so links opened
 * before a restart must be opened again.
 */
#include "tools/stepd/Console.h"

#include "KestrioCore/Crypto.h"
#include "KestrioCore/SignIn.h"
#include "KestrioCore/UnicodeText.h"
#include "KestrioCore/Url.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrio::stepd {

namespace {

// The most of a label shown; the rest of a very long one would only push the button away.
constexpr std::size_t maxLabelCharacters = 80;

const std::string style =
    R"(body{font:16px/1.5 "DejaVu Sans",sans-serif;color:#1d1d1f;background:#f4f5f7;margin:0}
main{max-width:34em;margin:4em auto;padding:2em 2.5em;background:#fff;border-radius:12px;box-shadow:0 2px 12px rgba(0,0,0,.08)}
h1{font-size:1.5em;margin:0 0 .8em}
.code{font:700 3em/1.2 "DejaVu Sans Mono",monospace;letter-spacing:.15em;margin:.3em 0 .5em}
.label{color:#555;overflow-wrap:anywhere}
button{font:inherit;font-weight:600;color:#fff;background:#0a64d8;border:0;border-radius:8px;padding:.6em 1.4em;cursor:pointer}
button:focus-visible{outline:3px solid #7fb2f0;outline-offset:2px}
.key{font:1em "DejaVu Sans Mono",monospace;width:100%;box-sizing:border-box;padding:.5em;border:1px solid #bbb;border-radius:6px;margin:.5em 0 1em}
)";

// Copies the key to the clipboard; the page works without it (the key can be selected and
// copied by hand), so it is the only script and is allowed by its hash alone.
const std::string copyScript =
    R"(document.getElementById("copy").addEventListener("click",function(){var k=document.getElementById("key");)"
    R"(k.select();if(navigator.clipboard){navigator.clipboard.writeText(k.value);}else{document.execCommand("copy");}});)";

// Escapes the title but inserts the body as it is, so callers must escape whatever text they put
// into it.
std::string document(std::string_view title, const std::string& body, bool withScript = false) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                       "<meta name=\"referrer\" content=\"no-referrer\"><title>";
    html += htmlEscaped(title);
    html += "</title><style>" + style + "</style></head><body><main>\n" + body + "</main>";
    // Placed after the main element, so the button and field exist when the script looks them up.
    // The policy's hash covers exactly what stands between the tags: even a newline added here
    // would make the browser block the script.
    if (withScript)
        html += "<script>" + copyScript + "</script>";
    html += "</body></html>\n";
    return html;
}

// Takes plain text for both title and text; markup in them would be shown literally.
Page message(int status, std::string_view title, std::string_view text) {
    return {status,
            document(title, "<h1>" + htmlEscaped(title) + "</h1>\n<p>" + htmlEscaped(text) + "</p>\n")};
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : bytes) {
        // High half first, so 0x3f gives "3f" and 32 bytes give 64 characters.
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

// The one value of a field; absent when it is missing or given twice.
std::optional<std::string> single(const Fields& fields, const std::string& name) {
    // A repeated field counts as missing, so the result never depends on which of two values came
    // first.
    if (fields.count(name) != 1)
        return std::nullopt;
    return fields.find(name)->second;
}

// Exactly four lower-case hex digits: "3f9a" passes, "3F9A" and "3f9" do not.
bool isKeyTail(std::string_view text) {
    return text.size() == 4 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A browser escapes every byte it must; anything else is taken as written.
std::string percentDecoded(std::string_view text) {
    // When decoding fails, the whole text is kept undecoded, not just the faulty part.
    return Url::percentDecoded(text, Url::Plus::space).value_or(std::string(text));
}

// Built during static initialisation through document(), which reads style. It must stay below
// style, because objects in one source file are initialised in the order they are defined.
const Page badLink = message(400, "This sign-in link is incomplete",
                             "Start the sign-in again in Kestrio's setup window, and open the new link.");

} // namespace

// Works byte by byte, which suits UTF-8 because these five characters never occur inside a longer
// sequence. Apply it once only: a second pass would turn "&lt;" into "&amp;lt;".
std::string htmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Splits before decoding, so an escaped separator stays in its value: "h=ab&n=a%26b" gives h "ab"
// and n "a&b". Repeated names are all kept, for single() to turn down.
Fields formFields(std::string_view body) {
    Fields fields;
    while (!body.empty()) {
        // The last pair has no '&' after it, so find gives npos and the minimum makes that the end
        // of the body. The next minimum likewise keeps the step over the '&' inside the view: for
        // a remaining "b", end is 1 and one character is removed, not two.
        const std::size_t end = std::min(body.find('&'), body.size());
        const std::string_view pair = body.substr(0, end);
        body.remove_prefix(std::min(end + 1, body.size()));
        if (pair.empty())
            continue;
        // Only the first '=' divides, so "n=a=b" gives the value "a=b"; a pair without one becomes
        // a name with an empty value.
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            fields.emplace(percentDecoded(pair), "");
        else
            fields.emplace(percentDecoded(pair.substr(0, equals)), percentDecoded(pair.substr(equals + 1)));
    }
    return fields;
}

const std::string& Console::securityPolicy() {
    static const std::string policy = [] {
        // Hashes the same string that document() writes out, so a change to the script carries
        // over to the policy. Worked out once, at the first call.
        const auto digest = Crypto::sha256(
            std::span(reinterpret_cast<const std::uint8_t*>(copyScript.data()), copyScript.size()));
        return "default-src 'none'; style-src 'unsafe-inline'; script-src 'sha256-" +
               Crypto::base64Encode(digest) +
               "'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
    }();
    return policy;
}

Page Console::linkPage(const Fields& query) {
    const auto hash = single(query, "h");
    const auto tail = single(query, "c");
    const auto label = single(query, "n");
    // Checked before a token is made, so a bad link takes no place among the waiting ones. The
    // label must be present but may be empty.
    if (!hash || !KeyStore::isHash(*hash) || !tail || !isKeyTail(*tail) || !label)
        return badLink;

    std::array<std::uint8_t, 32> bytes{};
    Crypto::randomBytes(bytes);
    const std::string token = hex(bytes);
    {
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        // Expired tokens go first, then the oldest until there is room for one more: a full map of
        // 1000 drops one and is back at 1000 after the insertion. The steady clock keeps ages
        // right when the system time is changed.
        std::erase_if(tokens, [now](const auto& entry) { return now - entry.second.shown > tokenLifetime; });
        while (tokens.size() >= maxTokens)
            tokens.erase(
                std::ranges::min_element(tokens, {}, [](const auto& entry) { return entry.second.shown; }));
        tokens[token] = {*hash, now};
    }

    std::string shownLabel = UnicodeText::firstCharacters(*label, maxLabelCharacters);
    // A shorter result means that something was cut, so a label within the limit gets no ellipsis.
    if (shownLabel.size() < label->size())
        shownLabel += "…";
    // The bdi element keeps a right-to-left label from reordering the text after it. The token
    // goes in unescaped, being hex digits only.
    std::string body = "<h1>Connect this Mac to Kestrio</h1>\n"
                       "<p>Check that Kestrio shows the same code:</p>\n"
                       "<p class=\"code\">" +
                       htmlEscaped(SignIn::code(*hash)) +
                       "</p>\n"
                       "<p class=\"label\"><bdi>" +
                       htmlEscaped(shownLabel) + "</bdi> · key ending in " + htmlEscaped(*tail) +
                       "</p>\n"
                       "<form method=\"post\" action=\"/mac/link\">"
                       "<input type=\"hidden\" name=\"h\" value=\"" +
                       htmlEscaped(*hash) + "\"><input type=\"hidden\" name=\"token\" value=\"" + token +
                       "\"><button type=\"submit\">Connect this Mac</button></form>\n"
                       "<p>If the codes differ, close this tab.</p>\n";
    return {200, document("Connect this Mac", body)};
}

Page Console::connect(const Fields& form) {
    const auto hash = single(form, "h");
    const auto token = single(form, "token");
    if (!hash || !KeyStore::isHash(*hash) || !token)
        return badLink;
    {
        std::lock_guard lock(mutex);
        const auto waiting = tokens.find(*token);
        // The hash must match as well, so a token cannot confirm a different key. Age is checked
        // again because linkPage clears out old tokens only when another page is shown; at exactly
        // 30 minutes a token still counts in both places.
        const bool valid = waiting != tokens.end() && waiting->second.hash == *hash &&
                           std::chrono::steady_clock::now() - waiting->second.shown <= tokenLifetime;
        if (!valid)
            return message(
                403, "This page has expired",
                "Open the sign-in link from Kestrio's setup window again, and connect from there.");
        // Used up under the same lock as the check, so two posts of one form cannot both pass. It
        // is gone even if recording fails below, and trying again then means opening the link
        // anew.
        tokens.erase(waiting);
    }
    try {
        // Runs after the token lock is released, so writing the key does not hold up other pages.
        // A false result is answered as a full store, an exception as a failed write.
        if (!keys.record(*hash))
            return message(
                507, "Too many keys",
                "This step service holds as many keys as it can. Remove its key file to start afresh.");
    } catch (const KeyStoreError&) {
        return message(500, "This Mac could not be connected",
                       "The step service cannot write its key file. Check its data folder, then try again.");
    }
    return message(200, "This Mac is connected",
                   "Kestrio picks up the new key within a few seconds. You can close this tab.");
}

Page Console::newKeyPage() {
    // Only the key of this link is used; the link itself is dropped.
    const SignInLink made = SignIn::start("http://127.0.0.1", "", std::chrono::system_clock::now());
    try {
        // Recorded before the page is built, so a key is shown only once its hash has been
        // accepted.
        if (!keys.record(SignIn::hash(made.key)))
            return message(
                507, "Too many keys",
                "This step service holds as many keys as it can. Remove its key file to start afresh.");
    } catch (const KeyStoreError&) {
        return message(500, "No key was made",
                       "The step service cannot write its key file. Check its data folder, then try again.");
    }
    std::string body = "<h1>Your new app key</h1>\n"
                       "<p>This key is shown only this once. Copy it and paste it into Kestrio's setup "
                       "window.</p>\n"
                       "<input class=\"key\" id=\"key\" type=\"text\" readonly spellcheck=\"false\" "
                       "autocomplete=\"off\" aria-label=\"App key\" value=\"" +
                       htmlEscaped(made.key) +
                       "\">\n"
                       "<button type=\"button\" id=\"copy\">Copy</button>\n"
                       "<p>Or select the key and press Ctrl+C.</p>\n";
    // Adds the copy script, which finds the field and the button by the ids "key" and "copy" used
    // in the body above.
    return {200, document("Your new app key", body, true)};
}

} // namespace kestrio::stepd
