#pragma once
// What the guide engine shares with the world around it: the records that cross its four
// interfaces (screen reader, step service, presenter, recorder), the user-facing failure texts
// and the limits shared with the screen reader.
//
// Blocking calls take the guide's stop token and throw Cancelled when it fires.

#include "KestrioCore/ApiFailure.h"
#include "KestrioCore/Bytes.h"
#include "KestrioCore/Channel.h"
#include "KestrioCore/DesktopStep.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace kestrio {

// A rectangle in global screen points: origin at the primary display's top-left, y down.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // Edges count as inside; `slack` grows the rectangle on every side.
    bool contains(double px, double py, double slack = 0) const {
        return x - slack <= px && px <= x + width + slack && y - slack <= py && py <= y + height + slack;
    }
    // Nothing when the two only touch or do not meet.
    std::optional<ScreenRect> intersection(const ScreenRect& other) const;

    bool operator==(const ScreenRect&) const = default;
};

// How the pixels of one captured image map onto the screen.
struct CaptureGeometry {
    ScreenRect area;
    int pixelWidth = 0;
    int pixelHeight = 0;

    double scaleX() const { return static_cast<double>(pixelWidth) / area.width; }
    double scaleY() const { return static_cast<double>(pixelHeight) / area.height; }

    // From image pixels to screen points, unrounded.
    ScreenRect screenRect(const Box& box) const;
    // From screen points to whole image pixels, clipped to the image; nothing when they do not
    // overlap or only touch.
    std::optional<Box> box(const ScreenRect& rect) const;

    bool operator==(const CaptureGeometry&) const = default;
};

// One look at the target app.
struct Capture {
    DesktopApp app;
    std::string windowTitle;
    Bytes jpeg;
    std::vector<DesktopElement> elements; // boxes in pixels of this image
    CaptureGeometry geometry;
    bool operator==(const Capture&) const = default;
};

using ByteStream = Channel<Bytes>;

// How a text is to be heard.
struct SpokenAudio {
    struct File {
        Bytes bytes; // a complete audio file
    };
    struct Samples {
        std::shared_ptr<ByteStream> stream; // raw samples, finished when the audio is complete
    };
    struct Silent {};

    std::variant<File, Samples, Silent> value;

    static SpokenAudio file(Bytes bytes) { return {File{std::move(bytes)}}; }
    static SpokenAudio samples(std::shared_ptr<ByteStream> stream) { return {Samples{std::move(stream)}}; }
    static SpokenAudio silent() { return {Silent{}}; }

    // Files compare by bytes and silent equals silent; a stream equals nothing, not even itself.
    friend bool operator==(const SpokenAudio& a, const SpokenAudio& b);
};

// Blocks until it has the audio. Nothing means: speak the text with the system synthesiser.
// An empty getter means the same.
using SpeechGetter = std::function<std::optional<SpokenAudio>()>;

// Calls a getter that may be empty.
inline std::optional<SpokenAudio> hear(const SpeechGetter& getter) {
    return getter ? getter() : std::nullopt;
}

// One step as the service delivered it.
struct StepAnswer {
    DesktopStep step;
    SpeechGetter speech;     // the step's sign, message or question
    SpeechGetter nextSpeech; // the look-ahead's sign, for a point step with one
};

// How the wait at a pointed step ended.
enum class UserEvent {
    clickedTarget,
    clickedElsewhere,
    pressedDone,
    wrongTarget,
    stopped,
    withdrawn,
};

// Why a guide cannot go on. Carried in Ending, never thrown.
struct GuideFailure {
    struct Api {
        ApiFailure failure;
        bool operator==(const Api&) const = default;
    };
    struct BlockedApp {
        bool operator==(const BlockedApp&) const = default;
    };
    struct StepLimit {
        bool operator==(const StepLimit&) const = default;
    };
    struct WrongTwice {
        bool operator==(const WrongTwice&) const = default;
    };
    struct ScreenUnreadable {
        bool operator==(const ScreenUnreadable&) const = default;
    };
    // The app was already running when accessibility was turned on, and its toolkit joins the
    // accessibility bus only as it starts.
    struct AppNeedsRestart {
        std::string app; // the app's name as the person knows it; may be empty
        bool operator==(const AppNeedsRestart&) const = default;
    };

    std::variant<Api, BlockedApp, StepLimit, WrongTwice, ScreenUnreadable, AppNeedsRestart> value;

    static GuideFailure api(ApiFailure failure) { return {Api{std::move(failure)}}; }
    static GuideFailure blockedApp() { return {BlockedApp{}}; }
    static GuideFailure stepLimit() { return {StepLimit{}}; }
    static GuideFailure wrongTwice() { return {WrongTwice{}}; }
    static GuideFailure screenUnreadable() { return {ScreenUnreadable{}}; }
    static GuideFailure appNeedsRestart(std::string app) { return {AppNeedsRestart{std::move(app)}}; }

    // The words the person is shown.
    std::string message() const;

    bool operator==(const GuideFailure&) const = default;
};

// How a guide ended.
struct Ending {
    struct Done {
        std::string message;
        bool operator==(const Done&) const = default;
    };
    struct Answered {
        std::string message;
        bool operator==(const Answered&) const = default;
    };
    struct GaveUp {
        std::string message;
        bool operator==(const GaveUp&) const = default;
    };
    struct Failed {
        GuideFailure failure;
        bool operator==(const Failed&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };

    std::variant<Done, Answered, GaveUp, Failed, Cancelled> value;

    static Ending done(std::string message) { return {Done{std::move(message)}}; }
    static Ending answered(std::string message) { return {Answered{std::move(message)}}; }
    static Ending gaveUp(std::string message) { return {GaveUp{std::move(message)}}; }
    static Ending failed(GuideFailure failure) { return {Failed{std::move(failure)}}; }
    static Ending cancelled() { return {Cancelled{}}; }

    bool operator==(const Ending&) const = default;
};

namespace Limits {
inline constexpr int maxSteps = 25;
inline constexpr int maxElements = 300;
inline constexpr double maxScreenshotSide = 1568;
inline constexpr int nameChars = 80;
} // namespace Limits

// Thrown by ScreenReader::capture when the app's controls cannot be read until it is restarted.
class AppNeedsRestart : public std::exception {
public:
    explicit AppNeedsRestart(std::string app_) : app(std::move(app_)) {}
    const char* what() const noexcept override { return "appNeedsRestart"; }
    std::string app;
};

// How long a settle watches the screen. `full`: until it is still. `brief`: until a first quiet
// moment, when all the next capture must show is a look-ahead's control; a capture without it
// is followed by a full settle and another look.
enum class SettleWait { full, brief };

// Captures the target app. Its operations may run on any thread.
class ScreenReader {
public:
    virtual ~ScreenReader() = default;
    // Nothing when the app is blocked and nothing was read. Throws Cancelled when stopped,
    // AppNeedsRestart when the app must be restarted to be read; any other exception means the
    // screen could not be read.
    virtual std::optional<Capture> capture(std::stop_token stop) = 0;
    // Returns once the screen is still after the person acted, at the reader's own time limit,
    // or when stopped. Never throws.
    virtual void settle(std::stop_token stop, SettleWait wait) = 0;
};

// The step service.
class StepAPI {
public:
    virtual ~StepAPI() = default;
    // Throws ApiFailure, Cancelled or anything else (taken as a network failure).
    virtual DesktopStep next(const DesktopStepRequest& request, std::stop_token stop) = 0;
    // The step with its speech. Without speech of its own: the step from next(), no getters.
    virtual StepAnswer answer(const DesktopStepRequest& request, std::stop_token stop) {
        return StepAnswer{next(request, stop), {}, {}};
    }
};

// Shows the guide to the person. The engine calls it from its guide thread; an implementation
// that owns widgets marshals each call to its GUI thread. Held weakly by the engine.
class GuidePresenter {
public:
    virtual ~GuidePresenter() = default;

    // About to capture and ask the service. Returns at once.
    virtual void thinking() = 0;
    // The getter for the next text shown (point, explain, ask or the ending's message); a later
    // call replaces one not used yet. Returns at once without calling it.
    virtual void voice(SpeechGetter speech) = 0;
    // Takes the pointer down: a waiting point() returns withdrawn; with none waiting, the next
    // point() returns withdrawn at once. Stops speech. Returns at once.
    virtual void withdraw() = 0;
    // Shows the arrow and the numbered sign, speaks the sign and waits. Returns stopped when
    // `stop` fires, and withdrawn when `withdrawal` fires before or during the wait (then nothing
    // is shown, or it is taken down and its speech stopped). `withdrawal` belongs to this one call
    // and leaves nothing behind for a later one.
    virtual UserEvent point(const PointStep& step, const ScreenRect& rect, int number, std::stop_token stop,
                            std::stop_token withdrawal) = 0;
    // Shows the question (choices as buttons), speaks it and waits. Nothing when the person
    // closed it or `stop` fired.
    virtual std::optional<std::string> ask(const std::string& question,
                                           const std::optional<std::vector<std::string>>& choices,
                                           std::stop_token stop) = 0;
    // Shows the answer at `rect`, speaks it and returns once acknowledged or stopped.
    virtual void explain(const std::string& text, const ScreenRect& rect, std::stop_token stop) = 0;
};

// Keeps a record of one guide. Never throws and never waits for the person.
class GuideRecorder {
public:
    virtual ~GuideRecorder() = default;
    virtual void began(const std::string& guideId, const std::string& goal) = 0;
    virtual void step(int number, const Capture& capture, const DesktopStep& step,
                      const std::optional<Box>& box, double seconds) = 0;
    virtual void outcome(int number, const DesktopOutcome& outcome) = 0;
    virtual void ended(const Ending& ending) = 0;
};

} // namespace kestrio
