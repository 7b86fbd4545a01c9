/*
 * Turns the raw bytes of a data file into the current entry of each key, plus an account of the
 * ranges that could not be read. The frame scan finds the frame boundaries; readSnapshot() then
 * picks the last usable frame per key, decrypts and decodes it, and picks again if that fails.
 * Entries and counters are filled in the pass that meets no new failure, so nothing from an
 * abandoned pass reaches the result.
 */
#include "storesnapshot.h"

#include "base/errors.h"
#include "taggedvalue.h"

#include <QStringList>

#include <algorithm>
#include <set>

namespace tessary {

QString StoreSnapshot::damageText() const
{
    QStringList parts;
    for (const DamagedRange &range : damaged)
        parts << QStringLiteral("bytes %1-%2 (%3)").arg(range.begin).arg(range.end).arg(frameDamageText(range.why));
    if (!damageDetail.isEmpty())
        parts << damageDetail;
    return parts.join(QStringLiteral("; "));
}

StoreSnapshot readSnapshot(const QByteArray &data, const StorageCipher &cipher, SnapshotOptions options)
{
    const FrameScan scan = scanFrames(data, cipher.keyChecksum());
    StoreSnapshot snapshot;
    snapshot.size = data.size();
    snapshot.damage = scan.damage;
    snapshot.damaged = scan.damaged;
    snapshot.validEnd = scan.validEnd;

    // A value that fails to decrypt or decode makes its frame a damaged one; the winners are
    // then worked out again without it, so the loop runs more than once only on a damaged file.
    std::set<size_t> bad;
    std::map<size_t, Json> decoded;
    for (;;) {
        // Rebuilt in each pass, with later frames overwriting earlier ones. If frames 0 and 2
        // share a key and 2 turns out bad, the next pass maps that key to 0. Deletion frames take
        // part too, which is how a deletion hides the values before it.
        std::map<FrameKey, size_t> last;
        for (size_t i = 0; i < scan.frames.size(); ++i)
            if (!bad.count(i))
                last[scan.frames[i].key] = i;
        bool newlyBad = false;
        for (size_t i = 0; i < scan.frames.size(); ++i) {
            const Frame &frame = scan.frames[i];
            if (bad.count(i) || frame.isDeletion() || decoded.count(i))
                continue;
            const bool winner = last[frame.key] == i;
            if (!winner && !options.checkEveryFrame)
                continue;
            try {
                const QByteArray value
                    = QByteArray::fromRawData(data.constData() + frame.valueOffset, frame.valueSize);
                Json json = decodeTaggedValue(cipher.decrypt(value));
                decoded[i] = winner && options.keepValues ? std::move(json) : Json();
            } catch (const Error &error) {
                bad.insert(i);
                newlyBad = true;
                if (snapshot.damageDetail.isEmpty())
                    snapshot.damageDetail = QStringLiteral("the value at offset %1 cannot be read: %2")
                                                .arg(frame.offset)
                                                .arg(error.message());
            }
        }
        // Each repeat has added at least one index to `bad`, so the loop ends after at most one
        // pass more than there are frames.
        if (newlyBad)
            continue;
        int deleted = 0;
        for (size_t i = 0; i < scan.frames.size(); ++i) {
            if (bad.count(i))
                continue;
            const Frame &frame = scan.frames[i];
            const bool winner = last[frame.key] == i;
            // A deletion frame counts even when it is the last of its key. Two writes and a
            // deletion of one key give 3 here and no entry, so `frames` always equals
            // `deletedEntries` plus the number of entries.
            if (frame.isDeletion() || !winner)
                ++deleted;
            if (winner && !frame.isDeletion()) {
                auto it = decoded.find(i);
                snapshot.entries[frame.key] = StoredEntry{it != decoded.end() ? std::move(it->second) : Json(),
                    options.framesIntoData ? QByteArray::fromRawData(data.constData() + frame.offset, frame.length)
                                           : data.mid(frame.offset, frame.length)};
            }
        }
        snapshot.frames = int(scan.frames.size() - bad.size());
        snapshot.deletedEntries = deleted;
        for (const size_t i : bad)
            snapshot.damaged.push_back(DamagedRange{
                scan.frames[i].offset, scan.frames[i].offset + scan.frames[i].length, FrameDamage::BadValue});
        // The bad frames were appended behind the ranges from the scan, while `damaged` must be in
        // file order.
        std::sort(snapshot.damaged.begin(), snapshot.damaged.end(),
            [](const DamagedRange &a, const DamagedRange &b) { return a.begin < b.begin; });
        return snapshot;
    }
}

} // namespace tessary
