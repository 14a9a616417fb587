#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace talvo {

// Asynchronous text values under text keys. Implementations namespace keys with a prefix.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    virtual QCoro::Task<std::optional<QString>> getString(QString key) = 0;
    virtual QCoro::Task<void> setString(QString key, QString value) = 0;
    virtual QCoro::Task<void> removeValue(QString key) = 0;
};

} // namespace talvo
