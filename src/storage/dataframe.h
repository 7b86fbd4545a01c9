#pragma once

// The data file's frames: length (u32, the whole frame), key type (0 integer, 1 text), key,
// value (IV + ciphertext, or empty for a deletion) and a CRC-32 seeded with the key checksum.
// All integers little-endian; no file header.

#include <QByteArray>
#include <QString>

#include <variant>
#include <vector>

namespace tessary {

// A frame's key: the store's own keys are texts; integer keys are read and kept as they are.
using FrameKey = std::variant<quint32, QString>;

QString frameKeyText(const FrameKey &key); // integers as decimal text

struct Frame
{
    FrameKey key;
    // Where the value (IV + ciphertext) lies in the scanned data, which is not copied: a 50 MB
    // file would otherwise be held twice while it is opened. No bytes: a deletion.
    qint64 valueOffset = 0;
    qint64 valueSize = 0;
    qint64 offset = 0;
    qint64 length = 0;
    bool isDeletion() const { return valueSize == 0; }
};

// The reason the scan of a data file stopped before its end.
enum class FrameDamage {
    None,
    ShortLength, // fewer than 4 bytes left for the length
    TooShort, // a length below the smallest frame
    PastEnd, // a frame that runs past the end of the file
    Checksum, // a checksum that does not match
    Malformed, // a key that does not fit inside its frame
    BadValue, // a value that does not decrypt or decode although its checksum holds
};

// Bytes between whole frames that are no frame: damage, or an append cut short at the end.
struct DamagedRange
{
    qint64 begin = 0;
    qint64 end = 0;
    FrameDamage why = FrameDamage::None;
};

struct FrameScan
{
    std::vector<Frame> frames; // every frame whose checksum holds, damaged ones skipped
    qint64 validEnd = 0; // the end of the last whole frame
    FrameDamage damage = FrameDamage::None; // why the first damaged range is no frame
    std::vector<DamagedRange> damaged;
};

// CRC-32 over `data` whose register starts at `seed` XOR 0xFFFFFFFF.
quint32 frameChecksum(quint32 seed, const char *data, qint64 size);

// Throws InvalidArgumentError for a text key longer than 255 UTF-8 bytes.
QByteArray buildFrame(const FrameKey &key, const QByteArray &value, quint32 keyChecksum);

// The value bytes of one whole frame as buildFrame() makes it (IV + ciphertext; empty for a
// deletion), not copied: valid while `frame` is neither changed nor freed.
QByteArray frameValue(const QByteArray &frame);

// Reads frames from the start of `data` to its end. Where a frame is bad, the scan looks for the
// next offset at which a whole frame checks and goes on from there, so one damaged frame hides
// nothing behind it.
FrameScan scanFrames(const QByteArray &data, quint32 keyChecksum);

QString frameDamageText(FrameDamage damage);

} // namespace tessary
