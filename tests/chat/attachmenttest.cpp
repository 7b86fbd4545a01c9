// Files attached to a user's message: stored with it, restored after a restart, exported and
// imported, and sent in each provider's request body as the loopback provider records it.

#include "model/attachment.h"
#include "chat/conversationfile.h"
#include "chatrig.h"
#include "support/jsoncompare.h"
#include "support/testmain.h"

using namespace tessary;
using namespace tessary::test;
using Kind = ChatRig::Kind;

namespace {

const QByteArray pngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

std::vector<Attachment> files()
{
    Attachment text;
    text.name = QStringLiteral("notes.txt");
    text.mimeType = QStringLiteral("text/plain");
    text.text = QStringLiteral("a ``` fence inside\n");
    Attachment image;
    image.kind = Attachment::Kind::image;
    image.name = QStringLiteral("dot.png");
    image.mimeType = QStringLiteral("image/png");
    image.data = pngBytes;
    return {text, image};
}

// "Look" with the files, in a new conversation.
void sendWithFiles(ChatRig &rig)
{
    rig.selectNewConversation();
    ChatMessage message;
    message.content = QStringLiteral("Look");
    setAttachments(message, files());
    rig.chat->send(SendMessage{message});
}

} // namespace

class AttachmentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sentInEachProvidersForm_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("native");
        QTest::addColumn<QString>("expected"); // the user message of the turn body
        const QString text = QStringLiteral(R"(Look\n\nFile `notes.txt`:\n````\na ``` fence inside\n````\n)");
        const QString url = QStringLiteral("data:image/png;base64,") + pngBytes.toBase64();
        const QString openAi = QStringLiteral(
            R"({"role":"user","content":[{"type":"text","text":"%1"},{"type":"image_url","image_url":{"url":"%2"}}],"name":null})")
                                   .arg(text, url);
        const QString claude = QStringLiteral(
            R"({"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"%2"}},{"type":"text","text":"%1"}]})")
                                   .arg(text, QString::fromLatin1(pngBytes.toBase64()));
        const QString ollama = QStringLiteral(R"({"role":"user","content":"%1","images":["%2"]})")
                                   .arg(text, QString::fromLatin1(pngBytes.toBase64()));
        QTest::newRow("openai") << "openai" << false << openAi;
        QTest::newRow("grok") << "grok" << false << openAi;
        QTest::newRow("claude") << "claude" << false << claude;
        QTest::newRow("claude, native tools") << "claude" << true << claude;
        QTest::newRow("ollama") << "ollama" << false << ollama;
        QTest::newRow("ollama, native tools") << "ollama" << true << ollama;
        // No image form: the model is told the image was left out instead of never hearing of it.
        QTest::newRow("deepseek")
            << "deepseek" << false
            << QStringLiteral(
                   R"j({"role":"user","content":"%1\n\n(The image `dot.png` was not sent: this model service takes no images.)","name":null})j")
                   .arg(text);
    }
    void sentInEachProvidersForm()
    {
        QFETCH(QString, provider);
        QFETCH(bool, native);
        QFETCH(QString, expected);
        ChatRig rig;
        rig.chat->send(RegisterLlmClient{LlmConfig{.name = provider,
            .model = QStringLiteral("m"),
            .provider = provider,
            .apiKey = QStringLiteral("sk-test"),
            .url = rig.server.url().toString(),
            .toolCalling = native ? ToolCalling::native : ToolCalling::prompt}});
        sendWithFiles(rig);
        QVERIFY(rig.settle());
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QVERIFY(!turns.isEmpty());
        const Json &messages = turns.constFirst()["messages"];
        Json user;
        for (const Json &m : messages)
            if (m.value("role", "") == "user")
                user = m;
        // The provider's own extra members (the Ollama "name") are not at issue here.
        if (provider == QLatin1String("ollama"))
            user.erase("name");
        TESSARY_COMPARE_JSON(user, Json::parse(expected.toStdString()));
    }

    // The files are stored with the message, come back after a restart, go with the message
    // again on the next turn (the history keeps them), and survive an export and import.
    void storedRestoredResentAndExported()
    {
        ChatRig rig;
        rig.useProvider();
        sendWithFiles(rig);
        QVERIFY(rig.settle());
        rig.send("and again");
        QVERIFY(rig.settle());
        QCOMPARE(attachmentsOf(rig.messages().constFirst()), files());
        const QList<Json> turns = rig.bodies(Kind::Turn);
        QCOMPARE(turns.size(), 2);
        QVERIFY(turns[1]["messages"][1]["content"].is_array());
        QCOMPARE(toQString(turns[1]["messages"][1]["content"][1]["type"]), QString("image_url"));

        ConversationController restored(&rig.store);
        restored.send(SelectConversation{restored.state().conversations.constFirst()});
        QCOMPARE(attachmentsOf(restored.state().messages.constFirst()), files());

        const Conversation conversation = rig.conversations.state().selectedConversation;
        const QList<ChatMessage> stored = rig.conversations.state().messagesOf(conversation);
        const conversationfile::Imported imported
            = conversationfile::fromJson(compactJson(conversationfile::toJson(conversation, stored)).toUtf8());
        QCOMPARE(attachmentsOf(imported.messages.constFirst()), files());
        const QString markdown = conversationfile::toMarkdown(conversation, stored);
        QVERIFY2(markdown.contains("File `notes.txt`:\n\n````\na ``` fence inside\n````\n"), qPrintable(markdown));
        QVERIFY2(markdown.contains("Image `dot.png` (image/png)"), qPrintable(markdown));
    }

    // Stored metadata is outside input: a damaged entry is skipped, the sound ones still read.
    void damagedEntriesAreSkipped()
    {
        ChatMessage message;
        message.metadata = Json::parse(R"({"attachments": [
            {"type": "image", "name": "a.png", "mimeType": "image/png", "data": "not base64!"},
            {"type": "text", "name": "b.txt"},
            {"type": "sound", "name": "c", "mimeType": "audio/ogg", "text": "x"},
            7,
            {"type": "text", "name": "ok.txt", "mimeType": "text/plain", "text": "fine"}]})");
        const std::vector<Attachment> read = attachmentsOf(message);
        QCOMPARE(read.size(), size_t(1));
        QCOMPARE(read[0].name, QString("ok.txt"));
        message.metadata = Json::parse(R"({"attachments": "no list"})");
        QVERIFY(attachmentsOf(message).empty());
        QVERIFY(!attachmentMetadata(message));
    }
};

TESSARY_TEST_CLASS(AttachmentTest)
#include "attachmenttest.moc"
