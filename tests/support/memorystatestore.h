#pragma once

#include "base/statestore.h"

#include <QHash>
#include <QStringList>

namespace tessary::test {

// A StateStore held in memory, for controller tests that are not about the disk. Records every
// write in order; `failWrites` makes writes fail like a full disk would.
class MemoryStateStore : public StateStore
{
public:
    std::optional<Json> read(const QString &key) const override
    {
        const auto it = entries.find(key);
        return it == entries.end() ? std::nullopt : std::optional<Json>(*it);
    }

    QCoro::Task<> write(QString key, Json value) override
    {
        if (failWrites)
            throw std::runtime_error("write failed");
        writtenKeys.append(key);
        entries.insert(key, std::move(value));
        co_return;
    }

    QCoro::Task<> remove(QString key) override
    {
        if (failWrites)
            throw std::runtime_error("remove failed");
        if (entries.remove(key))
            removedKeys.append(key);
        co_return;
    }

    QStringList keys() const override
    {
        QStringList list = entries.keys();
        list.sort();
        return list;
    }

    QHash<QString, Json> entries;
    QStringList removedKeys;
    QStringList writtenKeys;
    bool failWrites = false;
};

} // namespace tessary::test
