/*
 * Checks the data side of the MCP client without running a server: message text, line cutting,
 * launch command lines, endpoint addresses and stored configurations. Table-driven slots come in
 * pairs: Qt runs the _data slot first, then calls its partner once per row, and the partner
 * fetches the columns by name. Expected wire texts are compared exactly, so key order and null
 * fields are part of what is fixed here. Refusals are checked by exception type, and for HTTP
 * settings by the message text too. The class has no fields, so no slot depends on another pair
 * having run.
 */
#include "mcp/jsonrpcmessage.h"
#include "mcp/linesplitter.h"
#include "mcp/mcpserverconfig.h"
#include "mcp/mcpstate.h"
#include "mcp/shelllaunch.h"
#include "mcp/ssetransport.h"

#include "base/errors.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"

#include <QTest>

using namespace tessary;
using namespace tessary::mcp;

// The records, the wire text and the pure helpers the transports are built from.
class JsonRpcTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The encoder runs while the table is built, so wireText() merely compares two strings. The
    // expected texts fix the key order as id, jsonrpc, method, params, and an id or params that
    // was not given leaves no key behind.
    void wireText_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("expected");
        JsonRpcMessage list = JsonRpcMessage::request(QStringLiteral("tool-list-1"), QStringLiteral("tools/list"));
        QTest::newRow("request without params") << list.toWireText()
                                                << QStringLiteral("{\"id\":\"tool-list-1\",\"jsonrpc\":\"2.0\",\"method\":\"tools/list\"}");
        // An empty params object is still written as {}, unlike the next row, where params was not
        // given and the key is missing.
        QTest::newRow("notification with empty params")
            << JsonRpcMessage::notification(QStringLiteral("notifications/initialized"), Json::object()).toWireText()
            << QStringLiteral("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}");
        QTest::newRow("notification without params")
            << JsonRpcMessage::notification(QStringLiteral("x")).toWireText() << QStringLiteral("{\"jsonrpc\":\"2.0\",\"method\":\"x\"}");
        // Built by hand from a code alone. Inside an error object the unset message and data are
        // written as null, not left out.
        JsonRpcMessage error;
        error.id = QStringLiteral("7");
        error.error = JsonRpcError{-32601, std::nullopt, nullptr};
        QTest::newRow("error with only a code")
            << error.toWireText()
            << QStringLiteral("{\"id\":\"7\",\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":null,\"data\":null}}");
        JsonRpcMessage text = JsonRpcMessage::request(QStringLiteral("a"), QStringLiteral("m"), Json{{"t", "line\nbreak \"q\" é"}});
        QTest::newRow("escapes keep one line")
            << text.toWireText()
            << QStringLiteral("{\"id\":\"a\",\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"t\":\"line\\nbreak \\\"q\\\" é\"}}");
    }

    void wireText()
    {
        QFETCH(QString, wire);
        QFETCH(QString, expected);
        QCOMPARE(wire, expected);
    }

    // Each row gives one received line, whether it decodes, and the id and text expected after
    // encoding it again. Encoding again shows which fields the decoder kept, changed or dropped
    // without comparing them one by one.
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("reencoded");
        // Ids are held as text, so 5 comes back as "5". A response that had no error still gets an
        // error object with three nulls when it is written again.
        QTest::newRow("numeric id becomes text") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{}}") << true << "5"
                                                 << "{\"id\":\"5\",\"jsonrpc\":\"2.0\",\"result\":{},\"error\":{\"code\":null,\"message\":null,\"data\":null}}";
        QTest::newRow("error object") << QByteArray("{\"id\":\"init-1\",\"error\":{\"code\":-32000,\"message\":\"no\"}}") << true
                                      << "init-1" << "{\"id\":\"init-1\",\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32000,\"message\":\"no\",\"data\":null}}";
        // Loose types are converted: the text "-12" becomes the number -12 and the message 3
        // becomes the text "3". The line has no jsonrpc, and "2.0" is filled in.
        QTest::newRow("code as text") << QByteArray("{\"id\":\"x\",\"error\":{\"code\":\"-12\",\"message\":3}}") << true << "x"
                                      << "{\"id\":\"x\",\"jsonrpc\":\"2.0\",\"error\":{\"code\":-12,\"message\":\"3\",\"data\":null}}";
        // 1.5 is no whole number, so the code becomes null, but the rest of the error survives:
        // data is still [1].
        QTest::newRow("fractional code dropped") << QByteArray("{\"id\":\"x\",\"error\":{\"code\":1.5,\"data\":[1]}}") << true << "x"
                                                 << "{\"id\":\"x\",\"jsonrpc\":\"2.0\",\"error\":{\"code\":null,\"message\":null,\"data\":[1]}}";
        // Explicit nulls for error and method count as not given. The version "1.0" is passed
        // through, so "2.0" is a default for a missing value and does not overwrite one that was
        // received.
        QTest::newRow("null error is none") << QByteArray("{\"id\":\"x\",\"jsonrpc\":\"1.0\",\"error\":null,\"method\":null}") << true << "x"
                                            << "{\"id\":\"x\",\"jsonrpc\":\"1.0\",\"error\":{\"code\":null,\"message\":null,\"data\":null}}";
        // An error that is not an object makes the whole line undecodable, even though its id is
        // readable. In this and the following rows the last two columns are fillers that
        // decoding() does not fetch.
        QTest::newRow("error as text dropped") << QByteArray("{\"id\":\"init-1\",\"error\":\"bad\"}") << false << "" << "";
        QTest::newRow("not json") << QByteArray("server started on port 3") << false << "" << "";
        QTest::newRow("array") << QByteArray("[{\"id\":\"1\"}]") << false << "" << "";
        QTest::newRow("truncated") << QByteArray("{\"id\":\"1\",\"res") << false << "" << "";
    }

    void decoding()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, decodes);
        const auto message = JsonRpcMessage::decodeLine(line);
        QCOMPARE(message.has_value(), decodes);
        // Leaves before the optional is dereferenced, since a refused line has no message to look
        // into.
        if (!decodes)
            return;
        QFETCH(QString, id);
        QFETCH(QString, reencoded);
        QCOMPARE(message->id.value_or(QString()), id);
        QCOMPARE(message->toWireText(), reencoded);
    }

    // Lines come out the same however the stream was cut, CR LF included.
    void lineSplittingIgnoresPieceBoundaries()
    {
        // Mixes LF, CR LF, a lone CR, an empty line and a last line with no line end, so one body
        // covers the ways a line can finish.
        const QByteArray body = "one\ntwo\r\nthree\rfour\r\n\nfive";
        const QList<QByteArray> expected{"one", "two", "three", "four", "", "five"};
        // Tries each pair of cuts with cut <= cut2, which includes empty pieces at either end and
        // in the middle. With cut = 8 the first piece ends in the CR after "two" and the next
        // begins with its LF; the splitter must remember that CR, or an extra empty line would
        // appear.
        for (int cut = 0; cut <= body.size(); ++cut) {
            for (int cut2 = cut; cut2 <= body.size(); ++cut2) {
                LineSplitter splitter;
                QList<QByteArray> lines;
                const auto collect = [&](const QByteArray &line) { lines.append(line); };
                splitter.feed(body.left(cut), collect);
                splitter.feed(body.mid(cut, cut2 - cut), collect);
                splitter.feed(body.mid(cut2), collect);
                // "five" has no line end, so feed() cannot know that it is complete; finish()
                // hands over what is left.
                splitter.finish(collect);
                QCOMPARE(lines, expected);
            }
        }
    }

    void windowsCommandLineQuotesEachElement()
    {
        // command, arguments, expected command line
        const QList<std::tuple<QString, QStringList, QString>> cases{
            {"npx", {"-y", "@scope/server"}, "cmd.exe /c npx -y @scope/server"},
            {"C:\\Program Files\\node.exe", {"a b"}, "cmd.exe /c \"C:\\Program Files\\node.exe\" \"a b\""},
            {"x", {""}, "cmd.exe /c x \"\""},
            {"x", {"say \"hi\""}, "cmd.exe /c x \"say \\\"hi\\\"\""},
            {"x", {"C:\\a dir\\"}, "cmd.exe /c x \"C:\\a dir\\\\\""},
            {"x", {"a\\\"b"}, "cmd.exe /c x \"a\\\\\\\"b\""},
            {"x", {"C:\\dir\\file"}, "cmd.exe /c x C:\\dir\\file"},
        };
        for (const auto &[command, args, expected] : cases)
            QCOMPARE(mcp::windowsCommandLine(command, args), expected);
    }

    void posixLaunchPassesArgumentsUnchanged()
    {
        // The command arrives as $0 and the arguments as "$@", outside the script text. The shell
        // does not parse the results of these expansions again, so the semicolon and $(rm) remain
        // plain characters. exec then replaces the shell with the server, leaving no shell process
        // in between.
        const ShellLaunch launch = posixShellLaunch(QStringLiteral("npx"), {QStringLiteral("-y"), QStringLiteral("a b;$(rm)")});
        QCOMPARE(launch.program, QStringLiteral("/bin/sh"));
        QCOMPARE(launch.arguments, (QStringList{"-c", "exec \"$0\" \"$@\"", "npx", "-y", "a b;$(rm)"}));
        // The first list keeps its order and the second adds what is new: /usr/bin is in both and
        // appears once, /opt/x goes to the end.
        QCOMPARE(mergeSearchPaths(QStringLiteral("/home/u/.local/bin:/usr/bin"), QStringLiteral("/usr/bin:/opt/x")),
                 QStringLiteral("/home/u/.local/bin:/usr/bin:/opt/x"));
    }

    void endpointResolution_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("path on the stream's origin") << "http://127.0.0.1:8000/sse" << "/messages?id=1" << "http://127.0.0.1:8000/messages?id=1";
        QTest::newRow("stream query not carried over") << "http://127.0.0.1:8000/sse?key=k" << "/message?sessionId=s"
                                                       << "http://127.0.0.1:8000/message?sessionId=s";
        // Starts with the letters http but has no scheme, so it is resolved against the directory
        // of the stream, /mcp/. A test for the prefix "http" alone would take it for a full
        // address.
        QTest::newRow("relative path starting with http") << "http://127.0.0.1:8000/mcp/sse" << "http-messages?id=1"
                                                          << "http://127.0.0.1:8000/mcp/http-messages?id=1";
        QTest::newRow("full url kept") << "http://127.0.0.1:8000/sse" << "http://127.0.0.1:8000/m?x=1" << "http://127.0.0.1:8000/m?x=1";
        // Port 443 is implied by https, so both addresses have the same origin. The payload keeps
        // its explicit port in the result.
        QTest::newRow("default port") << "https://h.example/sse" << "https://h.example:443/m" << "https://h.example:443/m";
        QTest::newRow("other host refused") << "http://127.0.0.1:8000/sse" << "http://evil.example/m" << "";
        QTest::newRow("other port refused") << "http://127.0.0.1:8000/sse" << "http://127.0.0.1:8001/m" << "";
        QTest::newRow("other scheme refused") << "https://h.example/sse" << "http://h.example/m" << "";
        // Takes its scheme from the stream but names its own host, so it has to be compared after
        // resolving, not before.
        QTest::newRow("scheme-relative refused") << "http://127.0.0.1:8000/sse" << "//evil.example/m" << "";
    }

    void endpointResolution()
    {
        QFETCH(QString, stream);
        QFETCH(QString, payload);
        QFETCH(QString, expected);
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(BadStateError, SseTransport::resolveEndpoint(QUrl(stream), payload));
            return;
        }
        QCOMPARE(SseTransport::resolveEndpoint(QUrl(stream), payload), expected);
    }

    void serverConfigAndPersistedState()
    {
        // Holds values of the wrong type on purpose: a number and a boolean among the arguments,
        // and an update time that is no date.
        const Json stored = Json::parse("{\"command\":\"npx\",\"args\":[\"-y\",5,true],\"env\":{\"A\":\"1\"},\"createdAt\":\"2025-01-01T12:00:00.000Z\",\"updatedAt\":\"nonsense\"}");
        const McpServerConfig config = McpServerConfig::fromJson(stored);
        QCOMPARE(config.args, (QStringList{"-y", "5", "true"}));
        QVERIFY(!config.isHttp());
        QVERIFY(McpServerConfig::fromJson(Json{{"command", "https://h/sse"}}).isHttp());
        // Fields without a value are written as null, and the unreadable updatedAt becomes null as
        // well instead of failing the whole configuration.
        TESSARY_COMPARE_JSON(config.toJson(), Json::parse("{\"_id\":null,\"name\":null,\"command\":\"npx\",\"args\":[\"-y\",\"5\",\"true\"],\"env\":{\"A\":\"1\"},\"author\":null,\"createdAt\":\"2025-01-01T12:00:00.000Z\",\"updatedAt\":null}"));
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, McpServerConfig::fromJson(Json{{"args", "-y"}}));

        // The state gives back the stored entries as they were, with 5, true and "nonsense"
        // unconverted. Conversion happens when a McpServerConfig is read, so restoring and saving
        // does not rewrite the user's entries.
        const McpState restored = McpState::fromJson(Json{{"MCPServers", Json{{"b", stored}, {"a", Json::object()}}}});
        TESSARY_COMPARE_JSON(McpState::toJson(restored), (Json{{"MCPServers", Json{{"b", stored}, {"a", Json::object()}}}}));
        // A null map reads as no servers, while an entry that is no object is refused.
        QVERIFY(McpState::fromJson(Json{{"MCPServers", nullptr}}).servers.empty());
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, McpState::fromJson(Json{{"MCPServers", Json{{"a", "npx"}}}}));
    }

    // Headers and the transport of an HTTP server: kept in order and written back; anything that
    // could not be sent as it is refused, naming the header but never showing its value.
    void httpServerConfig_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QString>("failure"); // empty: accepted
        QTest::newRow("headers and transport") << QByteArray(R"({"headers":{"Authorization":"Bearer s3cret","X-Team":"a b"},"transport":"sse"})") << QString();
        // The raw literal holds JSON escapes; parsing turns them into a real CR and LF, which
        // would otherwise begin a second header line.
        QTest::newRow("line break in a value") << QByteArray(R"({"headers":{"Authorization":"Bearer s3cret\r\nX-Evil: 1"}})")
                                               << QStringLiteral("the value of the header \"Authorization\"");
        QTest::newRow("NUL in a value") << QByteArray(R"({"headers":{"X-Key":"s3cret\u0000"}})") << QStringLiteral("the header \"X-Key\"");
        QTest::newRow("name that is no token") << QByteArray(R"({"headers":{"X Key":"s3cret"}})") << QStringLiteral("\"X Key\" is not a usable header name");
        QTest::newRow("value that is no text") << QByteArray(R"({"headers":{"X-Key":5}})") << QStringLiteral("must be a text");
        QTest::newRow("unknown transport") << QByteArray(R"({"transport":"websocket"})") << QStringLiteral("\"transport\" must be");
    }
    void httpServerConfig()
    {
        QFETCH(QByteArray, extra);
        QFETCH(QString, failure);
        Json json = Json::parse(extra.toStdString());
        json["command"] = "https://mcp.example/mcp";
        if (failure.isEmpty()) {
            const McpServerConfig config = McpServerConfig::fromJson(json);
            QCOMPARE(config.headers.size(), 2);
            QCOMPARE(config.headers.first(), (QPair<QString, QString>{"Authorization", "Bearer s3cret"}));
            QCOMPARE(config.transport, std::optional<QString>(QStringLiteral("sse")));
            // Reading back what was written must give the same JSON again, so that repeated saving
            // changes nothing.
            TESSARY_COMPARE_JSON(McpServerConfig::fromJson(config.toJson()).toJson(), config.toJson());
            TESSARY_COMPARE_JSON(config.toJson()["headers"], json["headers"]);
            return;
        }
        // Caught by hand because the message itself is examined: it must contain the row's
        // fragment and must not contain the secret. QFAIL ends the test if nothing was thrown.
        try {
            McpServerConfig::fromJson(json);
            QFAIL("accepted");
        } catch (const InvalidArgumentError &e) {
            QVERIFY2(e.message().contains(failure), qPrintable(e.message()));
            QVERIFY(!e.message().contains(QLatin1String("s3cret")));
        }
        // A stdio server has no transport to name.
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, McpServerConfig::fromJson(Json{{"command", "npx"}, {"transport", "sse"}}));
    }
};

TESSARY_TEST_CLASS(JsonRpcTest)
#include "jsonrpctest.moc"
