#include "ui/assets/bundledfonts.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QResource>
#include <QtEndian>

Q_LOGGING_CATEGORY(lcAssets, "tessary.assets")

namespace tessary::ui {

namespace {

// Sets the weight class in a TrueType file's OS/2 table. The Thin and ExtraLight faces of
// JetBrains Mono both declare 250 (a workaround for old Windows), so the font matcher cannot tell
// them apart; the weight in the file name is the one meant. Returns false when the file has no
// OS/2 table where it says.
bool setWeightClass(QByteArray &font, quint16 weight)
{
    if (font.size() < 12)
        return false;
    const auto *data = reinterpret_cast<const uchar *>(font.constData());
    const qsizetype tables = qFromBigEndian<quint16>(data + 4);
    for (qsizetype i = 0; i < tables && 12 + 16 * (i + 1) <= font.size(); ++i) {
        const uchar *record = data + 12 + 16 * i;
        if (QByteArrayView(reinterpret_cast<const char *>(record), 4) != "OS/2")
            continue;
        const quint32 offset = qFromBigEndian<quint32>(record + 8);
        if (qsizetype(offset) + 6 > font.size())
            return false;
        // Written only when it differs: writing copies a font that is read in place.
        if (qFromBigEndian<quint16>(data + offset + 4) != weight)
            qToBigEndian<quint16>(weight, reinterpret_cast<uchar *>(font.data()) + offset + 4);
        return true;
    }
    return false;
}

} // namespace

QStringList registerBundledFonts()
{
    QStringList families;
    const QDir dir(QStringLiteral(":/tessary/fonts"));
    const QStringList files = dir.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        qCWarning(lcAssets, "no bundled fonts in the resources");
    static const QRegularExpression weightInName(QStringLiteral("_([1-9]00)[A-Za-z]"));
    for (const QString &file : files) {
        // The fonts are stored uncompressed in the program, so they are used where they are:
        // a copy would be a few megabytes of the process's own memory for the whole run.
        const QResource resource(dir.filePath(file));
        QByteArray font;
        if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
            font = QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size());
        } else {
            QFile input(dir.filePath(file));
            if (!input.open(QIODevice::ReadOnly)) {
                qCWarning(lcAssets, "the bundled font %s could not be read", qPrintable(file));
                continue;
            }
            font = input.readAll();
        }
        const QRegularExpressionMatch weight = weightInName.match(file);
        if (weight.hasMatch() && !setWeightClass(font, quint16(weight.captured(1).toUInt())))
            qCWarning(lcAssets, "the bundled font %s has no OS/2 table", qPrintable(file));
        const int id = QFontDatabase::addApplicationFontFromData(font);
        if (id < 0) {
            qCWarning(lcAssets, "the bundled font %s could not be loaded", qPrintable(file));
            continue;
        }
        for (const QString &family : QFontDatabase::applicationFontFamilies(id)) {
            if (!families.contains(family))
                families.append(family);
        }
    }
    return families;
}

} // namespace tessary::ui
