// The backend's calls go over libdbus and hand their replies on as GVariants: the conversion both
// ways, without a bus.

#include "Kestrio/Platform/Linux/AtspiCalls.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kestrio::atspi {
namespace {

using Append = std::function<void(DBusMessageIter&)>;

// For a string, libdbus takes the address of the pointer, not the pointer itself. That is why
// `&text` is passed here and `&path` below.
void appendString(DBusMessageIter& iter, const char* text) {
    dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &text);
}

// Writes one `(so)` element into an array iterator that is already open. A struct takes no
// signature of its own, since its contents give it, so nullptr is passed. The struct must be
// closed against the same `list` before the next element is opened on it.
void appendReference(DBusMessageIter& list, const char* name, const char* path) {
    DBusMessageIter ref;
    dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &ref);
    appendString(ref, name);
    dbus_message_iter_append_basic(&ref, DBUS_TYPE_OBJECT_PATH, &path);
    dbus_message_iter_close_container(&list, &ref);
}

// `type` is the GVariant type asked of `replyBody`, and `append` writes what the app sends, so the
// two can disagree on purpose. An empty `printed` can stand for "no body" because even an empty
// tuple prints as "()".
struct ReplyRow : test::NamedRow {
    const char* type;
    Append append;
    std::string printed; // empty: no body
};

class AtspiReplyBody : public testing::TestWithParam<ReplyRow> {};

// Builds a method return in memory, lets the row write its arguments and converts it. A method
// return made this way needs no connection or bus name.
TEST_P(AtspiReplyBody, IsTheGVariantOfTheReply) {
    DBusMessage* reply = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
    ASSERT_TRUE(reply);
    DBusMessageIter iter;
    dbus_message_iter_init_append(reply, &iter);
    GetParam().append(iter);
    const glib::Variant body = replyBody(reply, GetParam().type);
    // The message is released before the body is looked at, so the checks below also require that
    // the variant does not depend on the message staying alive.
    dbus_message_unref(reply);
    if (GetParam().printed.empty()) {
        EXPECT_FALSE(body);
        return;
    }
    ASSERT_TRUE(body);
    // FALSE leaves type annotations out of the text, so a uint32 prints as plain 3 and not as
    // "uint32 3". The string is newly allocated and has to be released with g_free.
    gchar* printed = g_variant_print(body.get(), FALSE);
    EXPECT_EQ(printed, GetParam().printed);
    g_free(printed);
}

// The expected texts have an outer tuple because a D-Bus body is a list of arguments: one string
// is `('…',)`, and an array argument is `([…],)` with the trailing comma of a one-element tuple.
INSTANTIATE_TEST_SUITE_P(
    Rows, AtspiReplyBody,
    testing::Values(
        ReplyRow{"Name", "(s)", [](DBusMessageIter& iter) { appendString(iter, "Save \u2026"); },
                 "('Save \u2026',)"},
        ReplyRow{"Children", "(a(so))",
                 [](DBusMessageIter& iter) {
                     DBusMessageIter list;
                     dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(so)", &list);
                     appendReference(list, ":1.5", "/org/a11y/atspi/accessible/1");
                     appendReference(list, ":1.5", "/org/a11y/atspi/accessible/2");
                     dbus_message_iter_close_container(&iter, &list);
                 },
                 "([(':1.5', '/org/a11y/atspi/accessible/1'), (':1.5', '/org/a11y/atspi/accessible/2')],)"},
        ReplyRow{"NoChildren", "(a(so))",
                 [](DBusMessageIter& iter) {
                     DBusMessageIter list;
                     // The element signature is written even with no element, so the message still
                     // carries `a(so)` and the empty list keeps its type.
                     dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(so)", &list);
                     dbus_message_iter_close_container(&iter, &list);
                 },
                 "([],)"},
        ReplyRow{"Attributes", "(a{ss})",
                 [](DBusMessageIter& iter) {
                     DBusMessageIter map, entry;
                     dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{ss}", &map);
                     // A dict entry, like a struct, is opened without a signature. It has to be
                     // closed on `map` before `map` is closed on the message.
                     dbus_message_iter_open_container(&map, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                     appendString(entry, "placeholder-text");
                     appendString(entry, "Search");
                     dbus_message_iter_close_container(&map, &entry);
                     dbus_message_iter_close_container(&iter, &map);
                 },
                 "({'placeholder-text': 'Search'},)"},
        ReplyRow{"PropertyInAVariant", "(v)",
                 [](DBusMessageIter& iter) {
                     DBusMessageIter value;
                     // A variant needs the signature of its content up front, here "i". The value
                     // then appears in angle brackets in the printed text, `<-7>`.
                     dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "i", &value);
                     const dbus_int32_t number = -7;
                     dbus_message_iter_append_basic(&value, DBUS_TYPE_INT32, &number);
                     dbus_message_iter_close_container(&iter, &value);
                 },
                 "(<-7>,)"},
        ReplyRow{"States", "(au)",
                 [](DBusMessageIter& iter) {
                     DBusMessageIter words;
                     dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "u", &words);
                     // 0x80000001 is 2147483649, above the largest signed 32-bit number. It would
                     // print as a negative number if the conversion went through a signed integer.
                     for (dbus_uint32_t word : {0x80000001u, 2u})
                         dbus_message_iter_append_basic(&words, DBUS_TYPE_UINT32, &word);
                     dbus_message_iter_close_container(&iter, &words);
                 },
                 "([2147483649, 2],)"},
        ReplyRow{"ExtentsOfFourIntegers", "((iiii))",
                 [](DBusMessageIter& iter) {
                     DBusMessageIter box;
                     dbus_message_iter_open_container(&iter, DBUS_TYPE_STRUCT, nullptr, &box);
                     for (dbus_int32_t side : {10, 20, 300, 40})
                         dbus_message_iter_append_basic(&box, DBUS_TYPE_INT32, &side);
                     dbus_message_iter_close_container(&iter, &box);
                 },
                 "((10, 20, 300, 40),)"},
        // An app that answers with another shape than asked answers nothing.
        ReplyRow{"OtherShape", "(s)",
                 [](DBusMessageIter& iter) {
                     const dbus_uint32_t number = 3;
                     dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &number);
                 },
                 ""},
        // "r" takes any tuple, an empty one too.
        ReplyRow{"AnyTupleEmpty", "r", [](DBusMessageIter&) {}, "()"}),
    test::rowName);

// The type asked is "r", which accepts any tuple, so the missing body comes from the reply being
// an error or null and not from a type that fails to match.
TEST(AtspiReplyBody, IsNothingForAnErrorOrNoReply) {
    DBusMessage* error = dbus_message_new(DBUS_MESSAGE_TYPE_ERROR);
    ASSERT_TRUE(error);
    ASSERT_TRUE(dbus_message_set_error_name(error, DBUS_ERROR_UNKNOWN_METHOD));
    EXPECT_FALSE(replyBody(error, "r"));
    EXPECT_FALSE(replyBody(nullptr, "r"));
    dbus_message_unref(error);
}

TEST(AtspiMethodCall, CarriesStringsAndIntegersAndRefusesOtherKinds) {
    // The variant from g_variant_new is floating and the test keeps no pointer to it. The members
    // of the tuple become separate arguments, hence the signature "siu" and not "(siu)".
    DBusMessage* call = methodCall(":1.5", "/org/a11y/atspi/accessible/1", "org.a11y.atspi.Text", "GetText",
                                   g_variant_new("(siu)", "x", -1, 4096u));
    ASSERT_TRUE(call);
    EXPECT_STREQ(dbus_message_get_signature(call), "siu");
    // libdbus messages have auto-start on by default, so the call has to turn it off explicitly
    // for this to hold.
    EXPECT_FALSE(dbus_message_get_auto_start(call)) << "asking an app must never start a service";
    dbus_message_unref(call);

    // Null arguments are allowed and give a call with an empty signature.
    DBusMessage* bare = methodCall(":1.5", "/", "org.a11y.atspi.Accessible", "GetRole", nullptr);
    ASSERT_TRUE(bare);
    EXPECT_STREQ(dbus_message_get_signature(bare), "");
    dbus_message_unref(bare);

    // A double is not among the kinds carried. The whole call is refused with null, not sent with
    // the argument left out, so there is no message to release here.
    EXPECT_EQ(methodCall(":1.5", "/", "org.a11y.atspi.Component", "GetExtents", g_variant_new("(d)", 1.5)),
              nullptr);
}

} // namespace
} // namespace kestrio::atspi
