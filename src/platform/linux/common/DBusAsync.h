// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace brelt {

// Method calls that never block the main loop. An answer is handed to its callback on the main thread, unless
// this object is gone by then (also when it goes while another answer is being handled), so callbacks may
// capture their owner.
class AsyncDBusCalls {
public:
    using Done = std::function<void(const QDBusMessage& reply)>;
    using PropertyDone = std::function<void(const std::optional<QVariant>& value)>;

    AsyncDBusCalls(QDBusConnection bus, int timeoutMs);
    ~AsyncDBusCalls();
    AsyncDBusCalls(const AsyncDBusCalls&) = delete;
    AsyncDBusCalls& operator=(const AsyncDBusCalls&) = delete;

    void call(const QDBusMessage& message, Done done);
    // One property's value; nothing when the call failed.
    void property(const QString& service, const QString& path, const QString& interface, const QString& name,
                  PropertyDone done);
    QDBusConnection& bus() { return bus_; }

private:
    struct DeleteLater {
        void operator()(QObject* object) const { object->deleteLater(); }
    };
    QDBusConnection bus_;
    int timeoutMs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<QObject, DeleteLater> context_;
};

} // namespace brelt
