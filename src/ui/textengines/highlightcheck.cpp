// Build step: highlights a sample with every grammar in the bundled highlight.js inside Qt's
// engine and keeps the grammars whose output equals the reference Node produced with the
// unpatched package. Writes the shipped list ("name alias alias..." per line).
// Usage: highlightcheck <bundle.js> <sample> <reference.json> <output.txt>

#include "highlightscript.h"
#include "scripthost.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

using namespace std::chrono_literals;

// Exits with 2 on wrong usage and 1 when an input cannot be read, the bundle does not load or the
// list cannot be written. Grammars that are left out do not fail the build; they only show in the
// closing message.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: highlightcheck <bundle.js> <sample> <reference.json> <output.txt>\n");
        return 2;
    }
    QFile sampleFile(args[2]);
    QFile referenceFile(args[3]);
    if (!sampleFile.open(QIODevice::ReadOnly) || !referenceFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "highlightcheck: cannot read the sample or the reference\n");
        return 1;
    }
    const QString sample = QString::fromUtf8(sampleFile.readAll());
    const QJsonObject reference = QJsonDocument::fromJson(referenceFile.readAll()).object();
    // Text that is not JSON also parses to an empty object, so this one test covers both cases.
    // Going on would ship an empty list and report success.
    if (reference.isEmpty()) {
        std::fprintf(stderr, "highlightcheck: the reference is empty or not JSON\n");
        return 1;
    }

    tessary::ui::ScriptHost host(args[1], tessary::ui::highlightscript::epilogue(), 30s);
    if (const QString error = host.load(); !error.isEmpty()) {
        std::fprintf(stderr, "highlightcheck: the bundle does not load: %s\n", qPrintable(error));
        return 1;
    }
    QString shipped;
    QStringList leftOut;
    // The reference decides what is tried: a grammar that only the bundle has is neither tested
    // nor listed.
    for (auto it = reference.begin(); it != reference.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QJsonValue expected = entry.value(QStringLiteral("html"));
        const auto result = host.call(tessary::ui::highlightscript::function(), {it.key(), sample}, 10s);
        // The isString() test matters because toString() gives an empty string for a missing
        // "html", which would equal an empty result.
        if (!expected.isString() || !result.error.isEmpty() || result.value.toString() != expected.toString()) {
            leftOut.append(it.key());
            continue;
        }
        QStringList names{it.key()};
        // The language's own name stays first, since the reader of the list takes the first word
        // as the language and the rest as aliases.
        for (const QJsonValue alias : entry.value(QStringLiteral("aliases")).toArray())
            names.append(alias.toString().toLower());
        shipped += names.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    // QSaveFile replaces the target only on commit(), so a failed write leaves an earlier list as
    // it was.
    QSaveFile out(args[4]);
    if (!out.open(QIODevice::WriteOnly) || out.write(shipped.toUtf8()) < 0 || !out.commit()) {
        std::fprintf(stderr, "highlightcheck: cannot write %s\n", qPrintable(args[4]));
        return 1;
    }
    std::printf("highlight.js: %lld of %lld grammars give Node's output in Qt's engine; left out: %s\n",
                static_cast<long long>(reference.size() - leftOut.size()), static_cast<long long>(reference.size()),
                leftOut.isEmpty() ? "none" : qPrintable(leftOut.join(QStringLiteral(", "))));
    return 0;
}
