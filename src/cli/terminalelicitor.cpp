/*
 * Puts a server's question to the person at a terminal, or answers it by rule when the mode is not
 * Ask. elicit() is the way in: it settles the scripted modes at once, and otherwise prints who
 * asks and hands over to the form or the address dialogue. Both dialogues take their replies from
 * readLine(), where an empty result means end of input or cancellation and becomes a cancel
 * answer. The line reader is created in elicit(), so the dialogues must not be started any other
 * way.
 */
#include "terminalelicitor.h"

#include "mcp/auth/browserlaunch.h"
#include "standardinputlines.h"

#include <QCoreApplication>

#include <cstdio>

namespace tessary::cli {

using mcp::ElicitationAnswer;
using mcp::ElicitationField;
using mcp::ElicitationForm;
using mcp::ElicitationRequest;

namespace {

// What a server wrote, made safe for a terminal: control characters (an escape sequence could
// move the cursor, rewrite what was shown or retitle the window) are shown as U+FFFD.
QString terminalSafe(QString text)
{
    for (QChar &c : text) {
        const char16_t code = c.unicode();
        // Tab and carriage return are replaced too; of the control characters only the line feed
        // passes. ESC [2J, which would clear the screen, prints as U+FFFD followed by [2J.
        if ((code < 0x20 && code != u'\n') || (code >= 0x7f && code < 0xa0))
            c = QChar(0xfffd);
    }
    return text;
}

// The filter sits here, so callers may pass server text as it came.
void say(const QString &text, bool newline = true)
{
    const QByteArray bytes = terminalSafe(text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    if (newline)
        std::fputc('\n', stderr);
    // A prompt without a line end must be visible before the wait for its reply begins.
    std::fflush(stderr);
}

QString shownValue(const ElicitationField &field, const Json &value)
{
    if (value.is_string())
        return field.optionTitle(toQString(value.get<std::string>()));
    if (value.is_boolean())
        return value.get<bool>() ? TerminalElicitor::tr("yes") : TerminalElicitor::tr("no");
    if (value.is_array()) {
        QStringList parts;
        // Option values print as their titles; an item that is not text, such as 3, prints as
        // JSON.
        for (const Json &item : value)
            parts.append(item.is_string() ? field.optionTitle(toQString(item.get<std::string>())) : compactJson(item));
        return parts.join(QStringLiteral(", "));
    }
    return compactJson(value);
}

// "Title (description) [required] [choices: a, b] [default: x]: "
QString questionOf(const ElicitationField &field)
{
    QString text = field.title;
    if (!field.description.isEmpty())
        text += QStringLiteral(" (") + field.description + QLatin1Char(')');
    if (field.required)
        text += QLatin1Char(' ') + TerminalElicitor::tr("[required]");
    if (field.kind == ElicitationField::Kind::Boolean)
        text += QStringLiteral(" [yes/no]");
    if (!field.options.isEmpty()) {
        QStringList titles;
        for (const auto &[value, title] : field.options)
            titles.append(title);
        text += QStringLiteral(" [")
            + (field.kind == ElicitationField::Kind::MultiChoice ? TerminalElicitor::tr("one or more of")
                                                                 : TerminalElicitor::tr("one of"))
            + QLatin1Char(' ') + titles.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    // Only null counts as no default: a required yes/no field titled Verbose with default false
    // reads "Verbose [required] [yes/no] [default: no]: ".
    if (!field.defaultValue.is_null())
        text += QLatin1Char(' ') + TerminalElicitor::tr("[default: %1]").arg(shownValue(field, field.defaultValue));
    return text + QStringLiteral(": ");
}

} // namespace

TerminalElicitor::TerminalElicitor(Mode mode)
    : m_mode(mode)
{
}

// Defined here because the header only declares StandardInputLines, and deleting m_input needs the
// complete type.
TerminalElicitor::~TerminalElicitor() = default;

ElicitationAnswer TerminalElicitor::scriptedAnswer(Mode mode, const ElicitationRequest &request)
{
    // Address requests are declined whatever the mode, and so is everything when Ask is passed.
    if (mode != Mode::AcceptDefaults || request.mode != ElicitationRequest::Mode::Form)
        return ElicitationAnswer::decline();
    const Json content = request.form.defaults();
    // A required field without a default cannot be answered unattended.
    if (!request.form.problems(content).isEmpty())
        return ElicitationAnswer::decline();
    return ElicitationAnswer::accept(content);
}

QCoro::Task<ElicitationAnswer> TerminalElicitor::elicit(ElicitationRequest request, CancellationToken token)
{
    if (m_mode != Mode::Ask) {
        const ElicitationAnswer answer = scriptedAnswer(m_mode, request);
        // One arg() call fills all three places in a single pass, so a "%2" inside the server's
        // text is not replaced in turn.
        say(TerminalElicitor::tr("%1 asked: %2 (answered %3)")
                .arg(request.server, request.message, QLatin1String(ElicitationAnswer::actionName(answer.action))));
        co_return answer;
    }
    // Kept for later questions: the reader queues lines, and a new one each time would lose piped
    // answers already read.
    if (!m_input)
        m_input = std::make_unique<StandardInputLines>();
    say(QString());
    say(TerminalElicitor::tr("The MCP server %1 asks:").arg(request.server));
    if (!request.message.isEmpty())
        say(QStringLiteral("  ") + request.message);
    // The dialogues hold the request by reference; it lives in this coroutine's frame, so they
    // must be awaited here, not detached.
    if (request.mode == ElicitationRequest::Mode::Url)
        co_return co_await askUrl(request, token);
    co_return co_await askForm(request, token);
}

QCoro::Task<ElicitationAnswer> TerminalElicitor::askForm(const ElicitationRequest &request, CancellationToken token)
{
    say(TerminalElicitor::tr("This question comes from the server. Never enter passwords or keys here."));
    say(TerminalElicitor::tr("Answer (a), decline (d) or cancel (c)? "), false);
    const std::optional<QString> choice = co_await readLine(token);
    if (!choice || choice->trimmed().startsWith(QLatin1Char('c'), Qt::CaseInsensitive))
        co_return ElicitationAnswer::cancel();
    // Any other reply, an empty line included, goes on to the fields.
    if (choice->trimmed().startsWith(QLatin1Char('d'), Qt::CaseInsensitive))
        co_return ElicitationAnswer::decline();
    Json content = Json::object();
    for (const ElicitationField &field : request.form.fields()) {
        for (;;) {
            say(questionOf(field), false);
            const std::optional<QString> line = co_await readLine(token);
            if (!line)
                co_return ElicitationAnswer::cancel();
            std::optional<Json> value = ElicitationForm::valueFromText(field, *line);
            if (value && value->is_null())
                value = field.defaultValue; // an empty line takes the default
            // Text that cannot be read as the field's kind gets the kind's own hint.
            const QString problem = ElicitationForm::problemOf(field, value ? *value : Json(toStd(*line)));
            if (!problem.isEmpty()) {
                say(QStringLiteral("  ") + problem);
                continue;
            }
            // With default 3, an empty line is stored as 3; an optional field without a default
            // stays null and is left out. Text that gave no value must have been refused by
            // problemOf() above, as value is dereferenced here.
            if (!value->is_null())
                content[toStd(field.name)] = *value;
            break;
        }
    }
    co_return ElicitationAnswer::accept(std::move(content));
}

QCoro::Task<ElicitationAnswer> TerminalElicitor::askUrl(const ElicitationRequest &request, CancellationToken token)
{
    say(TerminalElicitor::tr("It wants this address opened in a browser:"));
    // Encoded, the address shows an international host in its ASCII form; the line after it shows
    // the host decoded.
    say(QStringLiteral("  ") + request.url.toString(QUrl::FullyEncoded));
    say(TerminalElicitor::tr("  (on the host %1)").arg(request.url.host(QUrl::FullyDecoded)));
    say(TerminalElicitor::tr("Open it (o), decline (d) or cancel (c)? "), false);
    const std::optional<QString> choice = co_await readLine(token);
    if (!choice || choice->trimmed().startsWith(QLatin1Char('c'), Qt::CaseInsensitive))
        co_return ElicitationAnswer::cancel();
    // Unlike in the form, consent must be explicit: an empty line declines.
    if (!choice->trimmed().startsWith(QLatin1Char('o'), Qt::CaseInsensitive))
        co_return ElicitationAnswer::decline();
    if (const auto command = mcp::browserCommand(qEnvironmentVariable("BROWSER"), request.url);
        command && mcp::launchBrowser(*command))
        say(TerminalElicitor::tr("Opened with the BROWSER command."));
    else
        say(TerminalElicitor::tr("Open the address above by hand."));
    // Accepted even when no browser was started, since the user can still open the address by
    // hand; completed() reports the end of the step.
    co_return ElicitationAnswer::accept();
}

void TerminalElicitor::completed(const QString &server, const QString &elicitationId)
{
    Q_UNUSED(elicitationId)
    say(TerminalElicitor::tr("%1: the step in the browser is complete.").arg(server));
}

QCoro::Task<std::optional<QString>> TerminalElicitor::readLine(CancellationToken token)
{
    std::optional<QString> line = co_await m_input->next(token);
    // next() gives none both at end of input and on cancellation, so the token tells them apart. A
    // line that arrives as the token is cancelled is dropped.
    if (token.isCancelled()) {
        say(QString());
        say(TerminalElicitor::tr("(The server no longer waits for this answer.)"));
        co_return std::nullopt;
    }
    co_return line;
}

} // namespace tessary::cli
