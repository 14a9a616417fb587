// The plug-in's call handling against a backend that records what it was asked.
#include "typeinto_plugin/typeinto_plugin.h"

#include <gtest/gtest.h>

#include <optional>

using namespace talvo;
using namespace talvo::desktop_autopaste;

namespace {

// Checks how the plug-in turns method calls into backend calls and backend results into replies,
// without a window system. Each test hands the plug-in a fake backend that writes to a log owned
// by the test and answers with values the test sets there. Calls go in as a method name with
// arguments and come back as an encoded envelope, which is decoded before it is compared. The log
// must outlive the plug-in, because the backend keeps only a reference to it.
struct Calls {
    std::vector<std::pair<std::string, std::string>> log;
    bool result = true;
    PasteOutcome outcome = PasteOutcome::pasted;
};

class FakePasteBackend : public PasteBackend {
public:
    explicit FakePasteBackend(Calls& calls)
        : m_calls(calls)
    {
    }
    bool typeText(const std::string& text) override
    {
        m_calls.log.emplace_back("type", text);
        return m_calls.result;
    }
    PasteOutcome pasteViaClipboard(const std::string& text) override
    {
        m_calls.log.emplace_back("clipboard", text);
        return m_calls.outcome;
    }

private:
    Calls& m_calls;
};

// Sends one call and decodes the bytes given to the reply callback. The callback writes to a local
// variable, so the plug-in has to answer before OnMethodCall returns; with no answer the
// expectation fails and a default reply is returned.
MethodReply call(TypeintoPlugin& plugin, const std::string& method, const EncodableValue& args)
{
    std::optional<MethodReply> reply;
    plugin.OnMethodCall({ method, args }, std::make_unique<MethodResult>([&](const uint8_t* data, size_t size) {
        reply = StandardMethodCodec::decodeEnvelope(data, size);
    }));
    EXPECT_TRUE(reply);
    return reply.value_or(MethodReply {});
}

EncodableValue textArgs(const EncodableValue& text)
{
    return EncodableMap { { EncodableValue("text"), text } };
}

} // namespace

TEST(TypeintoPlugin, RoutesBothMethodsWithTheText)
{
    Calls calls;
    TypeintoPlugin plugin(std::make_unique<FakePasteBackend>(calls));
    auto reply = call(plugin, "pasteIntoCursor", textArgs("a\nb 😀"));
    EXPECT_EQ(reply.kind, MethodReply::Kind::success);
    EXPECT_EQ(reply.result, EncodableValue(true));
    calls.result = false;
    EXPECT_EQ(call(plugin, "pasteIntoCursor", textArgs("x")).result, EncodableValue(false))
        << "a refusal is a success reply with false";
    // the clipboard paste answers with the name of its outcome
    const std::pair<PasteOutcome, const char*> outcomes[] = { { PasteOutcome::pasted, "pasted" },
        { PasteOutcome::previousClipboardNotRestored, "previousClipboardNotRestored" },
        { PasteOutcome::notConfirmed, "notConfirmed" }, { PasteOutcome::failed, "failed" } };
    for (auto [outcome, name] : outcomes) {
        calls.outcome = outcome;
        // Empty text is a valid argument: it still reaches the backend, and the reply carries the
        // backend's outcome.
        reply = call(plugin, "pasteIntoCursorViaClipboard", textArgs(""));
        EXPECT_EQ(reply.kind, MethodReply::Kind::success);
        EXPECT_EQ(reply.result, EncodableValue(name));
    }
    // Two typing calls and four clipboard calls, so index 2 below is the first clipboard call.
    ASSERT_EQ(calls.log.size(), 6u);
    EXPECT_EQ(calls.log[0], (std::pair<std::string, std::string> { "type", "a\nb 😀" }));
    EXPECT_EQ(calls.log[2], (std::pair<std::string, std::string> { "clipboard", "" }));
}

TEST(TypeintoPlugin, ArgumentChecksInOrderAndExactMethodNames)
{
    Calls calls;
    TypeintoPlugin plugin(std::make_unique<FakePasteBackend>(calls));
    struct Case {
        std::string method;
        EncodableValue args;
        MethodReply::Kind kind;
        std::string message;
    };
    // A list or a bare string counts as missing arguments, while a map without a string under the
    // exact key "text" counts as missing text. The last case has both a wrong name and no
    // arguments and expects notImplemented, so the name is judged before the arguments.
    const Case cases[] = {
        { "pasteIntoCursor", EncodableValue(), MethodReply::Kind::error, "Missing arguments" },
        { "pasteIntoCursor", EncodableList { "text", "x" }, MethodReply::Kind::error, "Missing arguments" },
        { "pasteIntoCursorViaClipboard", "text", MethodReply::Kind::error, "Missing arguments" },
        { "pasteIntoCursor", EncodableMap {}, MethodReply::Kind::error, "Missing text" },
        { "pasteIntoCursor", textArgs(42), MethodReply::Kind::error, "Missing text" },
        { "pasteIntoCursorViaClipboard", textArgs(EncodableValue()), MethodReply::Kind::error, "Missing text" },
        { "pasteIntoCursor", EncodableMap { { EncodableValue("Text"), EncodableValue("x") } }, MethodReply::Kind::error,
            "Missing text" },
        { "PasteIntoCursor", textArgs("x"), MethodReply::Kind::notImplemented, "" },
        { "pasteIntoCursorViaClipboardX", textArgs("x"), MethodReply::Kind::notImplemented, "" },
        { "pasteIntoCurso", EncodableValue(), MethodReply::Kind::notImplemented, "" },
    };
    for (const auto& c : cases) {
        auto reply = call(plugin, c.method, c.args);
        EXPECT_EQ(reply.kind, c.kind) << c.method << " " << describe(c.args);
        // Only error replies carry a code and a message; for the unknown names the kind alone is
        // compared.
        if (c.kind == MethodReply::Kind::error) {
            EXPECT_EQ(reply.errorCode, "BAD_ARGS");
            EXPECT_EQ(reply.errorMessage, c.message) << describe(c.args);
        }
    }
    EXPECT_TRUE(calls.log.empty()) << "nothing is typed or pasted on bad arguments";
}
