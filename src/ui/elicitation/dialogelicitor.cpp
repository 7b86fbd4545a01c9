/*
 * Turns queued server questions into values a dialog can bind to, and the user's replies into the
 * answers that waiting coroutines go on with. elicit() queues a request and awaits its answer; the
 * getters read the question at the front of the queue; accept(), openAndAccept(), decline() and
 * cancel() answer that one, while completed() picks a question by server and id. Editor values
 * pass through valueOf() both when one field is checked and when the whole form is submitted, so
 * both checks judge the same converted value.
 */
#include "dialogelicitor.h"

#include <QCoreApplication>

#include <QLoggingCategory>
#include <cmath>

Q_LOGGING_CATEGORY(lcElicitation, "tessary.elicitation")

namespace tessary::ui {

using mcp::ElicitationAnswer;
using mcp::ElicitationField;
using mcp::ElicitationForm;
using mcp::ElicitationRequest;
using Kind = ElicitationField::Kind;

namespace {

// The dialog receives these strings as a field's `kind`, so a changed one must change in the QML
// too. Text shares the final return with any value outside the enum.
QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::Text:
        break;
    case Kind::Number:
        return QStringLiteral("number");
    case Kind::Integer:
        return QStringLiteral("integer");
    case Kind::Boolean:
        return QStringLiteral("boolean");
    case Kind::Choice:
        return QStringLiteral("choice");
    case Kind::MultiChoice:
        return QStringLiteral("multi");
    }
    return QStringLiteral("text");
}

// Going through JSON keeps the digits the double needs, where QString::number's default of six
// significant digits would turn 1234567.5 into 1.23457e+06.
QString numberText(double number)
{
    return QString::fromStdString(Json(number).dump());
}

// What the field expects beyond its kind, in a few words; empty when nothing more.
QString hintOf(const ElicitationField &field)
{
    // Parts are collected separately and joined at the end, so an email field with a minimum
    // length of 6 reads "An email address, At least 6 characters".
    QStringList parts;
    if (field.kind == Kind::Text) {
        if (field.format == QLatin1String("email"))
            parts << DialogElicitor::tr("An email address");
        else if (field.format == QLatin1String("uri"))
            parts << DialogElicitor::tr("A web address");
        else if (field.format == QLatin1String("date"))
            parts << DialogElicitor::tr("A date, as 2026-12-31");
        else if (field.format == QLatin1String("date-time"))
            parts << DialogElicitor::tr("A date and time, as 2026-12-31T18:30:00Z");
        // This tests whether a bound is present, not its value, so a bound of 0 still counts as
        // set.
        if (field.minLength && field.maxLength)
            parts << DialogElicitor::tr("%1 to %2 characters").arg(*field.minLength).arg(*field.maxLength);
        else if (field.minLength)
            parts << DialogElicitor::tr("At least %1 characters").arg(*field.minLength);
        else if (field.maxLength)
            parts << DialogElicitor::tr("At most %1 characters").arg(*field.maxLength);
    } else if (field.kind == Kind::Number || field.kind == Kind::Integer) {
        if (field.kind == Kind::Integer)
            parts << DialogElicitor::tr("A whole number");
        if (field.minimum && field.maximum)
            parts << DialogElicitor::tr("from %1 to %2").arg(numberText(*field.minimum), numberText(*field.maximum));
        else if (field.minimum)
            parts << DialogElicitor::tr("%1 or more").arg(numberText(*field.minimum));
        else if (field.maximum)
            parts << DialogElicitor::tr("%1 or less").arg(numberText(*field.maximum));
    } else if (field.kind == Kind::MultiChoice) {
        // For a multiple choice the two length bounds count chosen values, not characters.
        if (field.minLength && field.maxLength)
            parts << DialogElicitor::tr("Choose %1 to %2").arg(*field.minLength).arg(*field.maxLength);
        else if (field.minLength)
            parts << DialogElicitor::tr("Choose at least %1").arg(*field.minLength);
        else if (field.maxLength)
            parts << DialogElicitor::tr("Choose at most %1").arg(*field.maxLength);
    }
    return parts.join(QStringLiteral(", "));
}

// The schema's default as the field's editor holds it.
QVariant initialOf(const ElicitationField &field)
{
    const Json &value = field.defaultValue;
    if (value.is_null())
        return {};
    // A default whose JSON type does not suit the kind is dropped instead of converted: the string
    // "5" on a number field gives no initial value.
    switch (field.kind) {
    case Kind::Text:
    case Kind::Choice:
        return value.is_string() ? QVariant(toQString(value.get<std::string>())) : QVariant();
    case Kind::Number:
    case Kind::Integer:
        return value.is_number() ? QVariant(QString::fromStdString(value.dump())) : QVariant();
    case Kind::Boolean:
        return value.is_boolean() ? QVariant(value.get<bool>()) : QVariant();
    case Kind::MultiChoice: {
        // Items that are not strings are skipped. An empty list is still a valid QVariant, so a
        // default of [] reaches the dialog as an initial value.
        QStringList values;
        for (const Json &item : value)
            if (item.is_string())
                values << toQString(item.get<std::string>());
        return values;
    }
    }
    return {};
}

} // namespace

// The callback is how changes in the queue reach QML: the properties all notify through
// currentChanged, so one signal makes the dialog read them again.
DialogElicitor::DialogElicitor(QObject *parent)
    : QObject(parent)
    , m_queue(ElicitationAnswer::cancel(), [this] { Q_EMIT currentChanged(); })
{
}

DialogElicitor::~DialogElicitor() = default;

void DialogElicitor::setWindow(QWindow *window)
{
    m_queue.setWindow(this, window);
}

// Both parameters are taken by value because the coroutine can outlive the caller's arguments
// while it waits; references could dangle.
QCoro::Task<ElicitationAnswer> DialogElicitor::elicit(ElicitationRequest request, CancellationToken token)
{
    // A request cancelled beforehand never enters the queue, so the dialog does not flash up for
    // it.
    if (token.isCancelled())
        co_return ElicitationAnswer::cancel();
    if (!m_queue.canShow()) {
        qCInfo(lcElicitation, "no window to put a question of %s to", qPrintable(request.server));
        co_return ElicitationAnswer::cancel();
    }
    // Built as a named task first: GCC 12 mishandles temporaries with non-trivial members inside
    // a co_await expression.
    QCoro::Task<ElicitationAnswer> asking
        = m_queue.ask(std::move(request), std::move(token), ElicitationAnswer::cancel());
    co_return co_await std::move(asking);
}

void DialogElicitor::completed(const QString &server, const QString &elicitationId)
{
    // An empty id would otherwise match an address question that carries no id and settle the
    // wrong one.
    if (elicitationId.isEmpty())
        return;
    // The step the address was for was done elsewhere (another tab, another device): the question
    // is settled, so it leaves the dialog as agreed to, and a call that waited for it goes on.
    m_queue.answerFirst(
        [&](const ElicitationRequest &request) {
            // The server is compared as well as the id, since two servers may pick the same id.
            return request.mode == ElicitationRequest::Mode::Url && request.server == server
                && request.elicitationId == elicitationId;
        },
        ElicitationAnswer::accept());
}

// The pointer leads into the queue's own entry, so it must not be kept across a call that answers
// the question.
const ElicitationRequest *DialogElicitor::shown() const
{
    const auto *question = m_queue.front();
    return question ? &question->request : nullptr;
}

QString DialogElicitor::server() const
{
    return shown() ? shown()->server : QString();
}

QString DialogElicitor::message() const
{
    return shown() ? shown()->message : QString();
}

bool DialogElicitor::urlMode() const
{
    // Also false when nothing is shown. url(), host() and openAndAccept() rely on this: they test
    // only urlMode() before dereferencing shown().
    return shown() && shown()->mode == ElicitationRequest::Mode::Url;
}

QString DialogElicitor::url() const
{
    // Encoded, so that what is shown spells out every character the browser will be sent.
    return urlMode() ? shown()->url.toString(QUrl::FullyEncoded) : QString();
}

QString DialogElicitor::host() const
{
    // Qt decodes international names only where their top-level domain guards against
    // look-alike letters; others stay in their encoded form.
    return urlMode() ? shown()->url.host() : QString();
}

QVariantList DialogElicitor::fields() const
{
    QVariantList out;
    // The empty queue needs its own test, because urlMode() is false then too and shown() would be
    // null below.
    if (m_queue.empty() || urlMode())
        return out;
    for (const ElicitationField &field : shown()->form.fields()) {
        QVariantList options;
        for (const auto &[value, title] : field.options)
            options.append(QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("title"), title}});
        QVariantMap map{
            {QStringLiteral("name"), field.name},
            {QStringLiteral("title"), field.title},
            {QStringLiteral("description"), field.description},
            {QStringLiteral("kind"), kindName(field.kind)},
            {QStringLiteral("required"), field.required},
            {QStringLiteral("hint"), hintOf(field)},
            {QStringLiteral("options"), options},
        };
        const QVariant initial = initialOf(field);
        // With no usable default the key is left out, so the dialog can tell "no default" from a
        // default of false.
        if (initial.isValid())
            map.insert(QStringLiteral("initial"), initial);
        out.append(map);
    }
    return out;
}

// A null result means the field was left unanswered; accept() omits such fields from the content.
Json DialogElicitor::valueOf(const ElicitationField &field, const QVariant &value)
{
    switch (field.kind) {
    case Kind::Text:
    case Kind::Number:
    case Kind::Integer: {
        const QString text = value.toString();
        if (const std::optional<Json> read = ElicitationForm::valueFromText(field, text))
            return *read;
        // A fraction in a whole-number field is a number all the same: its problem says which
        // kind is wanted.
        bool isNumber = false;
        const double number = text.trimmed().toDouble(&isNumber);
        if (field.kind == Kind::Integer && isNumber && std::isfinite(number))
            return Json(number);
        // Other text that cannot be read as the field's kind stays text: its problem says so.
        return Json(toStd(text));
    }
    case Kind::Boolean:
        // Only a real bool counts. An invalid QVariant, as for a field missing from the submitted
        // map, becomes null and not false.
        return value.typeId() == QMetaType::Bool ? Json(value.toBool()) : Json();
    case Kind::Choice: {
        const QString text = value.toString();
        return text.isEmpty() ? Json() : Json(toStd(text));
    }
    case Kind::MultiChoice: {
        const QStringList values = value.toStringList();
        // Choosing nothing counts as no answer, not as an empty array.
        if (values.isEmpty())
            return Json();
        Json list = Json::array();
        for (const QString &item : values)
            list.push_back(toStd(item));
        return list;
    }
    }
    return Json();
}

QString DialogElicitor::problemOf(const QString &name, const QVariant &value) const
{
    if (m_queue.empty())
        return QString();
    for (const ElicitationField &field : shown()->form.fields())
        if (field.name == name)
            return ElicitationForm::problemOf(field, valueOf(field, value));
    // A name the form does not have gives the same empty result as a value that fits.
    return QString();
}

bool DialogElicitor::accept(const QVariantMap &values)
{
    if (m_queue.empty() || urlMode())
        return false;
    const ElicitationForm &form = shown()->form;
    Json content = Json::object();
    // The loop follows the form's fields, not the submitted map, so keys the form does not know
    // are ignored and missing ones are converted from an invalid QVariant.
    for (const ElicitationField &field : form.fields()) {
        Json value = valueOf(field, values.value(field.name));
        if (!value.is_null())
            content[toStd(field.name)] = std::move(value);
    }
    // The object is checked as a whole before anything is answered; on a problem the question
    // stays shown and the user can correct it.
    if (!form.problems(content).isEmpty())
        return false;
    // `form` refers into the queued question, so it must not be read after this call.
    m_queue.answerFront(ElicitationAnswer::accept(std::move(content)));
    return true;
}

bool DialogElicitor::openAndAccept()
{
    if (!urlMode())
        return false;
    const QUrl address = shown()->url;
    // Opening comes before answering, so the server hears of agreement only once the opener has
    // reported success. An opener that was never set counts as a failure, and the question stays
    // open for another try or a refusal.
    if (!m_opener || !m_opener(address)) {
        qCInfo(lcElicitation, "could not open the address %s asked for", qPrintable(server()));
        return false;
    }
    m_queue.answerFront(ElicitationAnswer::accept());
    return true;
}

void DialogElicitor::decline()
{
    m_queue.answerFront(ElicitationAnswer::decline());
}

// This is the answer elicit() also gives when no window can show the question, so the server
// cannot tell the two cases apart.
void DialogElicitor::cancel()
{
    m_queue.answerFront(ElicitationAnswer::cancel());
}

} // namespace tessary::ui
