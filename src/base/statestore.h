#pragma once

#include "json.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// What a persisted controller needs from the store: reads answered from memory, writes and
// removals completed in call order (a newer value of an entry may take the place of one still
// waiting).
class StateStore
{
public:
    virtual ~StateStore() = default;
    virtual std::optional<Json> read(const QString &key) const = 0;
    virtual QCoro::Task<> write(QString key, Json value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
    virtual QStringList keys() const = 0; // sorted
};

} // namespace tessary
