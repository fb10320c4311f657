// The page-start script as the application builds it, run in a bare script
// context with just enough of a page around it: its globals carry the names
// the context gives, and its drag region and binary replies use the commands
// and types the native side answers with.

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "framework/application.hpp"
#include "framework/binary_reply.hpp"
#include "framework/page_script.hpp"

namespace {

using snipdock::framework::BridgeNames;
using snipdock::framework::kEventDispatchBody;
using snipdock::framework::kStartDraggingCommand;
using snipdock::framework::page_start_script;
namespace binary_reply = snipdock::framework::binary_reply;

// A page: the document's listeners, elements that know whether they sit in a
// drag region, a style with no marks, and a fetch that records its addresses
// and answers with `nextResponse`.
constexpr const char* kFakePage = R"JS(
var window = globalThis;
var documentListeners = {};
var document = { addEventListener: function (type, fn) { documentListeners[type] = fn; } };
function Element(inRegion) { this.inRegion = inRegion; }
Element.prototype.closest = function (selector) {
  return selector === '[data-window-drag-region]' && this.inRegion ? this : null;
};
window.getComputedStyle = function () { return { getPropertyValue: function () { return ''; } }; };
var fetched = [];
var nextResponse = null;
window.fetch = function (url) { fetched.push(url); return Promise.resolve(nextResponse); };
function press(init) {
  var e = { button: 0, detail: 1, defaultPrevented: false, target: new Element(true),
            preventDefault: function () { this.defaultPrevented = true; } };
  for (var k in init) e[k] = init[k];
  documentListeners.mousedown(e);
}
)JS";

// Lets one search find a word in any mix of cases. The lambda takes unsigned char because
// std::tolower is undefined for negative values, which a plain char can hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Gives each test a fresh JavaScript context holding the fake page and the page-start script, so
// globals such as fetched or settled never carry over from one test to the next.
class PageStartScript : public ::testing::Test {
protected:
    BridgeNames names{"TESTAPP"};
    JSCContext* context = nullptr;

    void SetUp() override {
        context = jsc_context_new();
        // The fake page has to come first: the script registers its mousedown listener through the
        // fake document, and press() later calls the listener stored there.
        run(kFakePage);
        run(page_start_script(names, "linux"));
    }
    void TearDown() override { g_object_unref(context); }

    // The value of `code` as text; a thrown exception fails the test.
    std::string run(const std::string& code) {
        JSCValue* value = jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size()));
        // The exception belongs to the context, so its message is read before the clear. Without
        // the clear, the same exception would be found again by the next run() and blamed on the
        // wrong code.
        if (JSCException* e = jsc_context_get_exception(context)) {
            ADD_FAILURE() << "script threw: " << jsc_exception_get_message(e) << "\n  in: " << code.substr(0, 200);
            jsc_context_clear_exception(context);
        }
        // Both the text and the value are owned by the caller here, hence the copy into a
        // std::string before the two releases.
        gchar* text = jsc_value_to_string(value);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        return out;
    }
};

TEST_F(PageStartScript, DefinesItsGlobalsUnderTheNamesTheContextGives) {
    const std::string script = page_start_script(names, "linux");
    // Looks at the script's text as well as its effects, because a leftover name or placeholder
    // inside a string or a rare branch would not show when the script runs.
    EXPECT_EQ(lower(script).find("snipdock"), std::string::npos) << "the framework's script names a product";
    EXPECT_EQ(script.find("__GLOBAL_PREFIX__"), std::string::npos);
    EXPECT_EQ(script.find("__OS_PLATFORM__"), std::string::npos);

    EXPECT_EQ(run("typeof window['" + names.internals() + "'].invoke"), "function");
    EXPECT_EQ(run("window['" + names.internals() + "'].platform"), "linux");
    EXPECT_EQ(run("window['" + names.desktop_marker() + "'] === true"), "true");
    EXPECT_EQ(run("window['" + names.os_platform() + "']"), "linux");
    // Lists every global that starts and ends with two underscores, so an extra one fails as
    // surely as a missing one. Sorting removes the order of definition from the result. The
    // take-binary function is absent because the script does not define it; the binary test below
    // supplies its own.
    EXPECT_EQ(run("Object.getOwnPropertyNames(window).filter(function (n) { return /^__.*__$/.test(n); }).sort().join()"),
              "__TESTAPP_DESKTOP__,__TESTAPP_INTERNALS__,__TESTAPP_OS_PLATFORM__");
    // A second run of the script (a second injection) leaves the first bridge standing.
    run("var first = window['" + names.internals() + "'];");
    // The comparison is by identity, so a second bridge that merely looks the same would fail.
    // Replacing the first would lose whatever it holds, such as listeners already registered.
    run(page_start_script(names, "linux"));
    EXPECT_EQ(run("window['" + names.internals() + "'] === first"), "true");
}

TEST_F(PageStartScript, DragRegionCallsTheFrameworksOwnDragCommand) {
    // The fake fetch answers any address with this object, so the drag command gets a well-formed
    // JSON null as its reply.
    run("nextResponse = { ok: true, headers: { get: function () { return 'application/json'; } },"
        " text: function () { return Promise.resolve('null'); } };");
    struct Case {
        const char* what;
        const char* press;
        bool drags;
    };
    // Each press is laid over the defaults in press(): primary button, single click, not yet
    // taken, inside a region. A case therefore names just the one field that should stop the drag.
    const Case cases[] = {
        {"primary press in the region", "{}", true},
        {"press outside any region", "{ target: new Element(false) }", false},
        {"secondary button", "{ button: 2 }", false},
        {"double click", "{ detail: 2 }", false},
        {"press the page already took", "{ defaultPrevented: true }", false},
    };
    for (const auto& c : cases) {
        // Emptied for each case, or the address from the first would still be there in the next.
        // Joining the list also exposes a double request, which would appear as two addresses with
        // a comma between.
        run("fetched = [];");
        run(std::string("press(") + c.press + ")");
        const std::string url = run("fetched.join()");
        if (c.drags) {
            // With no extra characters allowed, everything outside the unreserved set is escaped,
            // so a '|' in a command name would become %7C.
            gchar* escaped = g_uri_escape_string(kStartDraggingCommand, nullptr, FALSE);
            EXPECT_EQ(url, std::string("ipc://localhost/") + escaped) << c.what;
            g_free(escaped);
        } else {
            EXPECT_EQ(url, "") << c.what;
        }
    }
}

TEST_F(PageStartScript, TakesBinaryRepliesThroughTheFunctionNamedForTheApplication) {
    // The reply carries no bytes, only a handle and a size; the script has to fetch the three
    // bytes itself through the take function.
    run(std::string("nextResponse = { ok: true, headers: { get: function () { return '") + binary_reply::kResponseType +
        "'; } }, json: function () { return Promise.resolve({ handle: 'h1', size: 3 }); } };");
    // Stands in for the native function: it fills the buffer from offset at and returns the count
    // written. For at 0 and a buffer of 3 it copies 7, 8, 9; a read from offset 2 into one byte
    // would give 9.
    run("var taken = []; window['" + names.take_binary() +
        "'] = function (h, at, into) { taken.push(h); into.set([7, 8, 9].slice(at, at + into.length)); return into.length; };");
    // Both outcomes write to settled, so a failure shows the rejection's reason and an unfinished
    // promise shows as pending.
    run("var settled = 'pending';"
        "window['" + names.internals() + "'].invoke('plugin:image|rgba', { rid: 1 }).then("
        "  function (b) { settled = Array.from(new Uint8Array(b)).join(); },"
        "  function (e) { settled = 'rejected: ' + e; });");
    // Promise jobs run once the evaluation that queued them has returned.
    EXPECT_EQ(run("settled"), "7,8,9");
    // One entry means the handle was used in a single call; reading in pieces would list h1 more
    // than once.
    EXPECT_EQ(run("taken.join()"), "h1");
}

TEST_F(PageStartScript, EventsReachListenersThroughTheBridgeTheContextNames) {
    run("var seen = []; window['" + names.internals() +
        "'].listen('tick', function (e) { seen.push(e.payload.n); });");
    // The body is placed between double quotes as a JavaScript string, so it must not contain a
    // bare double quote or line break. The payload goes in as JSON text, yet the listener reads
    // payload.n as 4, so it is parsed on the way.
    const std::string deliver = std::string("(new Function('event', 'payload', 'bridge', ") + "\"" +
                                kEventDispatchBody + "\"))('tick', '{\"n\": 4}', '" + names.internals() + "')";
    EXPECT_EQ(run(deliver), "1");
    EXPECT_EQ(run("seen.join()"), "4");
    // Same body, but with a bridge name this page does not define: it must return 0 rather than
    // throw, since run() fails the test on an exception.
    const std::string elsewhere = std::string("(new Function('event', 'payload', 'bridge', ") + "\"" +
                                  kEventDispatchBody + "\"))('tick', '{}', '__OTHER_INTERNALS__')";
    EXPECT_EQ(run(elsewhere), "0") << "a page without that bridge takes no event";
}

TEST(BridgeNames, PrefixMustNameGlobalsThePageCanSpell) {
    struct Case {
        const char* prefix;
        bool valid;
    };
    // Accepted prefixes use capitals, digits and underscores and begin with a letter: APP_2
    // passes, while 2APP and _APP fail on their first character.
    const Case cases[] = {
        {"TESTAPP", true}, {"APP_2", true}, {"", false}, {"testapp", false},
        {"2APP", false},   {"_APP", false}, {"AP-P", false}, {"A P", false},
    };
    for (const auto& c : cases) {
        BridgeNames names{c.prefix};
        EXPECT_EQ(!names.problem().has_value(), c.valid) << '"' << c.prefix << '"';
    }
    EXPECT_EQ(BridgeNames{"X1"}.take_binary(), "__X1_TAKE_BINARY__");
}

}  // namespace
