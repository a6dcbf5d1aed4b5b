#include "Kestrio/Recorder/FileRecorder.h"

#include "Kestrio/Image/Jpeg.h"
#include "Kestrio/Platform/Linux/XdgFolders.h"
#include "Kestrio/Support/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrio {

namespace {

namespace fs = std::filesystem;

// A folder for this user only. mkdir's mode keeps out group and others whatever the umask;
// a folder already there (made by an older build, as the umask gave) is narrowed to the
// owner, when it is a real folder of ours and not a link to somewhere else.
bool makePrivateFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        return ::chmod(folder.c_str(), info.st_mode & 0700) == 0;
    return true;
}

// 20250314T093012: UTC, no separators, no fraction.
std::string startText(std::chrono::system_clock::time_point start) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(start));
    std::tm utc{};
    if (!gmtime_r(&seconds, &utc))
        return "00000000T000000";
    char text[32];
    if (std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc) == 0)
        return "00000000T000000";
    return text;
}

// The first 8 characters of the id, keeping only those a UUID text has, so that no id can
// reach outside the records folder or make a name the file system refuses.
std::string idPrefix(const std::string& guideId) {
    std::string prefix;
    int characters = 0;
    for (const char c : guideId) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80 && ++characters > 8)
            break;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hex || c == '-')
            prefix += c;
    }
    return prefix;
}

// Whole seconds and fraction apart: nanoseconds since 1970 do not fit a double exactly.
double epochSeconds(std::chrono::system_clock::time_point time) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(time);
    const std::chrono::duration<double> fraction = time - whole;
    return static_cast<double>(whole.time_since_epoch().count()) + fraction.count();
}

std::string stepBase(int number) {
    char text[32];
    std::snprintf(text, sizeof text, "step-%02d", number);
    return text;
}

// The wire JSON of a value as a generic value; null when it cannot be encoded.
template <class Encode>
nlohmann::json wire(Encode&& encode) {
    try {
        return nlohmann::json::parse(jsonText(encode()));
    } catch (...) {
        return nullptr;
    }
}

nlohmann::json wireElements(const std::vector<DesktopElement>& elements) {
    return wire([&] {
        Json array = Json::array();
        for (const auto& element : elements)
            array.push_back(toJson(element));
        return array;
    });
}

double hundredths(double seconds) {
    if (!std::isfinite(seconds))
        return seconds;
    const double scaled = seconds * 100;
    // The product is rounded; fma gives what it lost, so that a product that lands on a half
    // is judged by the exact value (1.005 is 1.00499999999999989..., so 1.00).
    const double lost = std::fma(seconds, 100, -scaled);
    double rounded = std::round(scaled);
    if (std::abs(scaled - std::trunc(scaled)) == 0.5) {
        if (scaled > 0 && lost < 0)
            rounded = std::floor(scaled);
        else if (scaled < 0 && lost > 0)
            rounded = std::ceil(scaled);
    }
    return rounded / 100;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string describe(const ApiFailure& failure) {
    if (const auto* refused = std::get_if<ApiFailure::Refused>(&failure.value))
        return "refused(" + std::to_string(refused->status) + ", " + quoted(refused->code) + ")";
    if (std::holds_alternative<ApiFailure::Network>(failure.value))
        return "network";
    return "badAnswer";
}

std::string describe(const GuideFailure& failure) {
    if (const auto* api = std::get_if<GuideFailure::Api>(&failure.value))
        return "api(" + describe(api->failure) + ")";
    if (std::holds_alternative<GuideFailure::BlockedApp>(failure.value))
        return "blockedApp";
    if (std::holds_alternative<GuideFailure::StepLimit>(failure.value))
        return "stepLimit";
    if (std::holds_alternative<GuideFailure::WrongTwice>(failure.value))
        return "wrongTwice";
    if (std::holds_alternative<GuideFailure::AppNeedsRestart>(failure.value))
        return "appNeedsRestart";
    return "screenUnreadable";
}

std::string describe(const Ending& ending) {
    if (const auto* done = std::get_if<Ending::Done>(&ending.value))
        return "done(" + quoted(done->message) + ")";
    if (const auto* answered = std::get_if<Ending::Answered>(&ending.value))
        return "answered(" + quoted(answered->message) + ")";
    if (const auto* gaveUp = std::get_if<Ending::GaveUp>(&ending.value))
        return "gaveUp(" + quoted(gaveUp->message) + ")";
    if (const auto* failed = std::get_if<Ending::Failed>(&ending.value))
        return "failed(" + describe(failed->failure) + ")";
    return "cancelled";
}

// Length of [a0, a1] within [b0, b1].
double overlap(double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

struct Area {
    double left, top, right, bottom;
    double within(double x0, double y0, double x1, double y1) const {
        return overlap(left, right, x0, x1) * overlap(top, bottom, y0, y1);
    }
};

} // namespace

FileRecorder::FileRecorder(Clock clock) : clock(std::move(clock)) {}

fs::path FileRecorder::root() {
    const auto data = XdgFolders::ofSession().dataHome();
    return data.empty() ? data : data / "Kestrio" / "records";
}

// Recording never disturbs a guide: whatever goes wrong inside an operation ends it quietly.
void FileRecorder::began(const std::string& guideId, const std::string& goal) {
    try {
        std::lock_guard lock(mutex);
        folder.reset();
        steps.clear();
        const auto records = root();
        if (records.empty())
            return;
        const auto start = clock ? clock() : std::chrono::system_clock::now();
        const fs::path path = records / (startText(start) + "-" + idPrefix(guideId));
        // The folders above the app's own keep what the umask gives.
        std::error_code ignored;
        fs::create_directories(records.parent_path().parent_path(), ignored);
        if (!makePrivateFolder(records.parent_path()) || !makePrivateFolder(records) ||
            !makePrivateFolder(path))
            return;
        folder = path;
        write(Record{{"guideId", guideId}, {"goal", goal}, {"startedAt", epochSeconds(start)}}, "guide");
    } catch (...) {
    }
}

void FileRecorder::step(int number, const Capture& capture, const DesktopStep& step,
                        const std::optional<Box>& box, double seconds) {
    try {
        std::lock_guard lock(mutex);
        if (!folder)
            return;
        const std::string base = stepBase(number);
        writeFile(base + ".jpg", capture.jpeg.data(), capture.jpeg.size());
        if (box)
            if (const auto aimed = mark(capture.jpeg, *box))
                writeFile(base + "-aimed.jpg", aimed->data(), aimed->size());

        Record record{{"app", capture.app.name},
                      {"bundleId", capture.app.bundleId},
                      {"window", capture.windowTitle},
                      {"width", capture.geometry.pixelWidth},
                      {"height", capture.geometry.pixelHeight},
                      {"elementCount", capture.elements.size()},
                      {"seconds", hundredths(seconds)},
                      {"step", wire([&] { return toJson(step); })},
                      {"elements", wireElements(capture.elements)}};
        if (box) {
            record["box"] = wire([&] { return toJson(*box); });
            if (const auto* point = step.as<PointStep>())
                record["mode"] = point->ref ? "element" : "coordinates";
        }
        steps[number] = record;
        write(record, base);
    } catch (...) {
    }
}

void FileRecorder::outcome(int number, const DesktopOutcome& outcome) {
    try {
        std::lock_guard lock(mutex);
        const auto found = steps.find(number);
        if (found == steps.end())
            return;
        found->second["outcome"] = wire([&] { return toJson(outcome); });
        write(found->second, stepBase(number));
    } catch (...) {
    }
}

void FileRecorder::ended(const Ending& ending) {
    try {
        std::lock_guard lock(mutex);
        write(Record{{"ending", describe(ending)}}, "ending");
    } catch (...) {
    }
}

void FileRecorder::write(const Record& record, const std::string& name) {
    if (!folder)
        return;
    // Invalid UTF-8 in a name or title is replaced rather than losing the record.
    const std::string text = record.dump(2, ' ', false, Record::error_handler_t::replace) + "\n";
    writeFile(name + ".json", text.data(), text.size());
}

void FileRecorder::writeFile(const std::string& fileName, const void* data, std::size_t size) {
    if (folder)
        (void)writeFileAtomically(*folder / fileName, std::string_view(static_cast<const char*>(data), size));
}

std::optional<Bytes> FileRecorder::mark(const Bytes& jpeg, const Box& box) {
    auto image = Jpeg::decode(jpeg);
    if (!image)
        return std::nullopt;
    Box rect = box;
    if (rect.width < 0) {
        rect.x += rect.width;
        rect.width = -rect.width;
    }
    if (rect.height < 0) {
        rect.y += rect.height;
        rect.height = -rect.height;
    }
    for (const double v : {rect.x, rect.y, rect.width, rect.height})
        if (!std::isfinite(v))
            return std::nullopt;

    // The outline runs 3 pixels outside the box; a 3-pixel line is centred on it, and pixels
    // it covers only in part are blended by the part covered, as an antialiased stroke is.
    constexpr double outset = 3;
    constexpr double halfLine = 1.5;
    const double left = rect.x - outset;
    const double top = rect.y - outset;
    const double right = rect.x + rect.width + outset;
    const double bottom = rect.y + rect.height + outset;
    const Area outer{left - halfLine, top - halfLine, right + halfLine, bottom + halfLine};
    const Area inner{left + halfLine, top + halfLine, right - halfLine, bottom - halfLine};

    const auto clampTo = [](double v, int limit) {
        return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
    };
    const int x0 = clampTo(std::floor(outer.left), image->width);
    const int x1 = clampTo(std::ceil(outer.right), image->width);
    const int y0 = clampTo(std::floor(outer.top), image->height);
    const int y1 = clampTo(std::ceil(outer.bottom), image->height);
    constexpr double red[3] = {255, 0, 0.2 * 255};
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const double coverage = outer.within(x, y, x + 1, y + 1) - inner.within(x, y, x + 1, y + 1);
            if (coverage <= 0)
                continue;
            auto* pixel = &image->pixels[(static_cast<std::size_t>(y) * image->width + x) * 3];
            for (int c = 0; c < 3; ++c)
                pixel[c] =
                    static_cast<std::uint8_t>(std::lround(pixel[c] * (1 - coverage) + red[c] * coverage));
        }
    }
    return Jpeg::encode(*image, 80);
}

} // namespace kestrio
