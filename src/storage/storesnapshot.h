#pragma once

// Reading a data file into entries without touching the disk: the step that opening the store,
// `tessary-cli store verify` and `store dump` share.

#include "base/json.h"
#include "dataframe.h"
#include "storagecipher.h"

#include <map>
#include <optional>

namespace tessary {

struct StoredEntry
{
    Json value; // null unless the values were asked for
    QByteArray frame; // the frame as it is in the file, rewritten as is by compaction
};

struct StoreSnapshot
{
    std::map<FrameKey, StoredEntry> entries;
    int frames = 0; // whole frames whose checksum holds and whose value reads
    int deletedEntries = 0; // frames superseded by a later frame of their key, and deletion frames
    qint64 validEnd = 0; // the end of the last whole frame; what follows is a damaged tail
    qint64 size = 0; // the data's length
    // Byte ranges that hold no readable frame, in file order: damage, or one append cut short
    // at the very end.
    std::vector<DamagedRange> damaged;
    FrameDamage damage = FrameDamage::None; // why the first range is no frame
    QString damageDetail; // why a frame with a good checksum could not be read, if one could not

    bool isDamaged() const { return !damaged.empty(); }
    // Nothing but an interrupted append: one frame cut short at the end of the file.
    bool isUnfinishedWrite() const
    {
        return damaged.size() == 1 && damaged[0].end == size && damageDetail.isEmpty()
            && (damaged[0].why == FrameDamage::ShortLength || damaged[0].why == FrameDamage::PastEnd);
    }
    // No frame reads although there are bytes: another passphrase, or not a store at all.
    bool isUnreadable() const { return size > 0 && frames == 0 && !isUnfinishedWrite(); }
    QString damageText() const; // "bytes 120-480 (a frame checksum that does not match); ..."
};

struct SnapshotOptions
{
    bool checkEveryFrame = false; // decrypt and decode superseded frames too
    bool keepValues = true; // keep the decoded values (otherwise only the frames)
    // The frames point into `data` instead of copying it; it must then outlive them.
    bool framesIntoData = false;
};

// Reads the frames of `data` under `cipher`. A frame whose value does not decrypt or decode is
// damaged like one whose checksum fails, and the frame of its key before it wins instead. Only
// the last frame of each key is decrypted unless `checkEveryFrame` is asked for.
StoreSnapshot readSnapshot(const QByteArray &data, const StorageCipher &cipher, SnapshotOptions options = {});

} // namespace tessary
