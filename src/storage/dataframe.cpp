#include "dataframe.h"

#include "base/errors.h"

#include <QtEndian>

#include <optional>

#include <zlib.h>

namespace tessary {

namespace {
constexpr qint64 MinimumFrame = 8; // length + checksum

void appendU32(QByteArray &out, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    out.append(raw, 4);
}
} // namespace

QString frameKeyText(const FrameKey &key)
{
    if (const auto *text = std::get_if<QString>(&key))
        return *text;
    return QString::number(std::get<quint32>(key));
}

quint32 frameChecksum(quint32 seed, const char *data, qint64 size)
{
    // zlib's crc32 takes the previous CRC and inverts it on entry and exit, so passing the
    // key checksum starts the register at keyChecksum ^ 0xFFFFFFFF, as the format wants.
    uLong crc = seed;
    const auto *bytes = reinterpret_cast<const Bytef *>(data);
    while (size > 0) {
        const uInt chunk = uInt(std::min<qint64>(size, 1 << 30));
        crc = crc32(crc, bytes, chunk);
        bytes += chunk;
        size -= chunk;
    }
    return quint32(crc);
}

QByteArray buildFrame(const FrameKey &key, const QByteArray &value, quint32 keyChecksum)
{
    QByteArray frame;
    QByteArray keyBytes;
    if (const auto *text = std::get_if<QString>(&key)) {
        keyBytes = text->toUtf8();
        if (keyBytes.size() > 255)
            throw InvalidArgumentError(QStringLiteral("a store key is longer than 255 bytes: %1").arg(*text));
    }
    const qint64 keySize = std::holds_alternative<QString>(key) ? 1 + keyBytes.size() : 4;
    const qint64 length = 4 + 1 + keySize + value.size() + 4;
    if (length > 0xFFFFFFFFLL)
        throw InvalidArgumentError(QStringLiteral("a stored value is larger than a frame can hold"));
    frame.reserve(length);
    appendU32(frame, quint32(length));
    if (std::holds_alternative<QString>(key)) {
        frame.append(char(1));
        frame.append(char(keyBytes.size()));
        frame.append(keyBytes);
    } else {
        frame.append(char(0));
        appendU32(frame, std::get<quint32>(key));
    }
    frame.append(value);
    appendU32(frame, frameChecksum(keyChecksum, frame.constData(), frame.size()));
    return frame;
}

QByteArray frameValue(const QByteArray &frame)
{
    if (frame.size() < MinimumFrame + 1)
        return {};
    const qint64 keySize = frame[4] == char(1) ? 1 + quint8(frame[5]) : 4;
    const qint64 start = 5 + keySize;
    return QByteArray::fromRawData(frame.constData() + start, std::max<qint64>(0, frame.size() - 4 - start));
}

namespace {

// The checksum of any byte range in constant time, for the search after damage. Checksumming
// each candidate frame whole made that search quadratic: a file of frame-shaped headers every
// 16 bytes, each claiming a length up to the end, took seconds per megabyte. CRC-32 is linear,
// so the CRC of a range follows from the CRCs of the two prefixes that bound it; these are
// kept every Stride bytes and completed from there.
class RangeChecksums
{
public:
    explicit RangeChecksums(const QByteArray &data)
        : m_data(data)
    {
        m_prefixes.reserve(size_t(data.size() / Stride + 1));
        quint32 crc = 0;
        m_prefixes.push_back(crc);
        for (qint64 at = Stride; at <= data.size(); at += Stride) {
            crc = frameChecksum(crc, data.constData() + at - Stride, Stride);
            m_prefixes.push_back(crc);
        }
    }

    // frameChecksum(seed) of the bytes [begin, end): (seed XOR prefix(begin)) shifted over the
    // range's length, XOR prefix(end), where prefix(n) is the unseeded CRC of the first n bytes.
    quint32 range(quint32 seed, qint64 begin, qint64 end) const
    {
        const uLong shift = crc32_combine_gen64(z_off64_t(end - begin));
        return quint32(crc32_combine_op(seed ^ prefix(begin), prefix(end), shift));
    }

private:
    static constexpr qint64 Stride = 64;

    // crc32(0, data[0, end)).
    quint32 prefix(qint64 end) const
    {
        const qint64 kept = end / Stride;
        return frameChecksum(m_prefixes[size_t(kept)], m_data.constData() + kept * Stride, end - kept * Stride);
    }

    const QByteArray &m_data;
    std::vector<quint32> m_prefixes;
};

// Reads the frame at `at`; sets `damage` when there is none. With `strict`, a frame must also
// look like one this store writes (a value of whole cipher blocks after an IV, or none), which
// keeps the search for the next frame after damage from checksumming random bytes. With
// `ranges`, the checksum comes from them in constant time.
std::optional<Frame> frameAt(const QByteArray &data, qint64 at, quint32 keyChecksum, bool strict, FrameDamage &damage,
    const RangeChecksums *ranges = nullptr)
{
    const qint64 size = data.size();
    if (size - at < 4) {
        damage = FrameDamage::ShortLength;
        return std::nullopt;
    }
    const qint64 length = qFromLittleEndian<quint32>(data.constData() + at);
    if (length < MinimumFrame) {
        damage = FrameDamage::TooShort;
        return std::nullopt;
    }
    if (length > size - at) {
        damage = FrameDamage::PastEnd;
        return std::nullopt;
    }
    const char *frame = data.constData() + at;
    const qint64 bodyEnd = length - 4;
    qint64 p = 4;
    Frame parsed;
    bool wellFormed = false;
    if (bodyEnd >= p + 1) {
        const quint8 keyType = quint8(frame[p++]);
        if (keyType == 0 && bodyEnd >= p + 4) {
            parsed.key = qFromLittleEndian<quint32>(frame + p);
            p += 4;
            wellFormed = true;
        } else if (keyType == 1 && bodyEnd >= p + 1) {
            const qint64 n = quint8(frame[p++]);
            if (bodyEnd >= p + n) {
                parsed.key = QString::fromUtf8(frame + p, n);
                p += n;
                wellFormed = true;
            }
        }
    }
    const qint64 valueSize = bodyEnd - p;
    if (strict && (!wellFormed || (valueSize != 0 && (valueSize < 32 || valueSize % 16 != 0)))) {
        damage = FrameDamage::Malformed;
        return std::nullopt;
    }
    const quint32 stored = qFromLittleEndian<quint32>(frame + length - 4);
    const quint32 computed
        = ranges ? ranges->range(keyChecksum, at, at + length - 4) : frameChecksum(keyChecksum, frame, length - 4);
    if (computed != stored) {
        damage = FrameDamage::Checksum;
        return std::nullopt;
    }
    // The checksum holds, so the key is as written; still, a frame that does not hold its own
    // key (only a forged one could) is not read past its end.
    if (!wellFormed) {
        damage = FrameDamage::Malformed;
        return std::nullopt;
    }
    parsed.valueOffset = at + p;
    parsed.valueSize = valueSize;
    parsed.offset = at;
    parsed.length = length;
    return parsed;
}

} // namespace

FrameScan scanFrames(const QByteArray &data, quint32 keyChecksum)
{
    FrameScan scan;
    const qint64 size = data.size();
    std::optional<RangeChecksums> ranges; // made at the first damage
    qint64 at = 0;
    while (at < size) {
        FrameDamage damage = FrameDamage::None;
        if (auto frame = frameAt(data, at, keyChecksum, false, damage)) {
            at += frame->length;
            scan.validEnd = at;
            scan.frames.push_back(std::move(*frame));
            continue;
        }
        if (scan.damaged.empty())
            scan.damage = damage;
        // The next offset at which a whole frame checks, if any.
        qint64 next = at + 1;
        std::optional<Frame> found;
        if (!ranges)
            ranges.emplace(data);
        for (; next + MinimumFrame <= size; ++next) {
            FrameDamage ignored = FrameDamage::None;
            if ((found = frameAt(data, next, keyChecksum, true, ignored, &*ranges)))
                break;
        }
        scan.damaged.push_back(DamagedRange{at, found ? next : size, damage});
        if (!found)
            break;
        at = next;
    }
    return scan;
}

QString frameDamageText(FrameDamage damage)
{
    switch (damage) {
    case FrameDamage::None:
        return QStringLiteral("none");
    case FrameDamage::ShortLength:
        return QStringLiteral("fewer than 4 bytes left for a frame length");
    case FrameDamage::TooShort:
        return QStringLiteral("a frame length below 8");
    case FrameDamage::PastEnd:
        return QStringLiteral("a frame that runs past the end of the file");
    case FrameDamage::Checksum:
        return QStringLiteral("a frame checksum that does not match");
    case FrameDamage::Malformed:
        return QStringLiteral("no frame");
    case FrameDamage::BadValue:
        return QStringLiteral("a value that cannot be decrypted or decoded");
    }
    return {};
}

} // namespace tessary
