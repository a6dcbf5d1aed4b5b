/*
 * Turns the text of a control URL into one typed command, or into nothing. The whole query is
 * split and decoded before the host is looked at, so a broken escape rejects even a command that
 * takes no parameters. The helpers share no state, and a failure travels up through them as an
 * empty optional.
 */
#include "Kestrio/App/ControlUrl.h"

#include "KestrioCore/Url.h"

#include <QStringDecoder>

#include <vector>

namespace kestrio {

namespace {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;
};

bool isUtf8(const std::string& bytes) {
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call. Decoding happens only on conversion to QString, so that conversion must come
    // before hasError.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size()))));
    return !decoder.hasError();
}

// Percent-decoded UTF-8; nothing for a broken escape or bytes that are not UTF-8. A plus sign
// stays a plus sign: this is a URL query, not a form.
std::optional<std::string> decoded(std::string_view text) {
    auto bytes = Url::percentDecoded(text);
    if (!bytes || !isUtf8(*bytes))
        return std::nullopt;
    return bytes;
}

std::optional<std::vector<QueryItem>> queryItems(const std::optional<std::string>& query) {
    std::vector<QueryItem> items;
    // No query gives an empty list, which differs from the empty optional of a bad one.
    if (!query)
        return items;
    std::string_view rest = *query;
    while (true) {
        const auto end = rest.find('&');
        const std::string_view item = rest.substr(0, end);
        if (!item.empty()) {
            // Split before decoding, so an escaped & or = stays inside its name or value. Only the
            // first equals sign separates: "goal=a=b" gives goal the value "a=b".
            const auto equals = item.find('=');
            const auto name = decoded(item.substr(0, equals));
            if (!name)
                return std::nullopt;
            std::optional<std::string> value;
            if (equals != std::string_view::npos) {
                value = decoded(item.substr(equals + 1));
                if (!value)
                    return std::nullopt;
            }
            items.push_back({std::move(*name), std::move(value)});
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return items;
}

// The words differ from the enum's names: "typed" becomes pressedDone. UserEvent::withdrawn has no
// word, so no URL can produce it.
std::optional<UserEvent> eventNamed(const std::optional<std::string>& type) {
    if (!type)
        return std::nullopt;
    if (*type == "done")
        return UserEvent::clickedTarget;
    if (*type == "elsewhere")
        return UserEvent::clickedElsewhere;
    if (*type == "typed")
        return UserEvent::pressedDone;
    if (*type == "wrong")
        return UserEvent::wrongTarget;
    if (*type == "stop")
        return UserEvent::stopped;
    return std::nullopt;
}

} // namespace

std::optional<ControlUrl> ControlUrl::parse(std::string_view text) {
    if (text.size() > maxLength)
        return std::nullopt;
    const std::optional<Url> url = Url::parse(text);
    if (!url || !url->host)
        return std::nullopt;
    const auto items = queryItems(url->query);
    if (!items)
        return std::nullopt;
    // The first item of that name; nothing when there is none or it has no value.
    const auto value = [&](std::string_view name) -> std::optional<std::string> {
        // The search ends at the first match even without a value: "app&app=x" yields nothing for
        // app.
        for (const auto& item : *items)
            if (item.name == name)
                return item.value;
        return std::nullopt;
    };
    const std::string& host = *url->host;
    if (host == "ask")
        return ControlUrl{Ask{value("app"), value("window"), value("goal")}};
    if (host == "open")
        return ControlUrl{Open{}};
    if (host == "stop")
        return ControlUrl{Stop{}};
    if (host == "event") {
        if (const auto event = eventNamed(value("type")))
            return ControlUrl{Event{*event}};
        return std::nullopt;
    }
    if (host == "answer")
        return ControlUrl{Answer{value("text")}};
    if (host == "snapshot")
        return ControlUrl{Snapshot{}};
    return std::nullopt;
}

} // namespace kestrio
