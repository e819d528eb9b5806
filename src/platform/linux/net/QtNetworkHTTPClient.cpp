// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/QtNetworkHTTPClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace brelt {

namespace {

// Sends HTTP requests through Qt Network and reports each outcome to a completion on a later turn
// of the event loop or when the reply finishes. fetch() turns away URLs it cannot send, builds the
// request and hangs three callbacks on the reply: an overall timer, a reader that fills a bounded
// buffer, and the finished handler. Cancelling, timing out and hitting the size limit all go
// through abort(), so they meet in the finished handler, which sorts them out by status, error and
// buffer size. The reader and the finished handler share that buffer.
class ReplyHandle final : public Cancellable {
public:
    explicit ReplyHandle(QNetworkReply* reply)
        : reply_(reply) {}
    void cancel() override {
        if (reply_ && reply_->isRunning()) {
            reply_->abort(); // finished() follows, without an HTTP status: network
        }
    }

private:
    // Turns null once the reply is deleted, so a cancel that comes after completion does nothing.
    QPointer<QNetworkReply> reply_;
};

// Completes later on the main loop, for requests that cannot even be sent.
class FailedHandle final : public Cancellable {
public:
    // The completion is already queued and reports a network error in any case.
    void cancel() override {}
};

// Rounds to whole milliseconds: 2.5 gives 2500. Zero, negative, NaN and values too large for the
// cast fall back to 15000, and so does 0.0004, which rounds to 0.
int milliseconds(double seconds) {
    const double ms = std::round(seconds * 1000);
    return ms > 0 && ms < 2e9 ? static_cast<int>(ms) : 15000;
}

// The error code an ntfy server puts in a rejection's JSON body ({"code":42908,…}); 0 when there is none.
int serverErrorCode(const Bytes& read, const QByteArray& rest) {
    // The start of the body was already taken out by the readyRead handler, so it is joined with
    // what the reply still holds. JSON that is cut off or malformed gives no object, and a code
    // that is not a number also ends up as 0.
    QByteArray text(reinterpret_cast<const char*>(read.data()), static_cast<qsizetype>(read.size()));
    text.append(rest.left(4096));
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return document.isObject() ? document.object().value(QLatin1String("code")).toInt() : 0;
}

} // namespace

void QtNetworkHTTPClient::DeleteLater::operator()(QNetworkAccessManager* manager) const {
    // Replies still under way are abandoned: nobody waits for them any more.
    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) {
        // abort() emits finished(), so the handlers must be detached first; otherwise completions
        // would run while the client is being torn down.
        QObject::disconnect(reply, &QNetworkReply::finished, nullptr, nullptr);
        reply->abort();
    }
    manager->deleteLater();
}

// With the default of 15 this gives 15000 ms without progress and 30000 ms in all.
QtNetworkHTTPClient::QtNetworkHTTPClient(double timeoutSeconds)
    : transferTimeoutMs_(milliseconds(timeoutSeconds))
    , totalTimeoutMs_(2 * milliseconds(timeoutSeconds))
    , manager_(new QNetworkAccessManager()) {
    // No disk cache is installed and the cookie jar lives in memory only.
    manager_->setCache(nullptr);
}

QtNetworkHTTPClient::~QtNetworkHTTPClient() = default;

std::shared_ptr<Cancellable> QtNetworkHTTPClient::fetch(const HTTPRequest& request,
                                                        FetchCompletion completion) {
    const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        // Queued rather than called here, so the caller has its handle before the completion runs.
        // The manager is the context object: once it is destroyed, the call is dropped.
        QTimer::singleShot(0, manager_.get(), [completion = std::move(completion)] {
            if (completion) {
                completion(AlertTransportError::network(), {});
            }
        });
        return std::make_shared<FailedHandle>();
    }
    QNetworkRequest networkRequest(url);
    networkRequest.setTransferTimeout(transferTimeoutMs_);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto& [name, value] : request.headers) {
        // Setting a raw header replaces an earlier one of the same name, so the last duplicate
        // wins.
        networkRequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    const QByteArray method = QByteArray::fromStdString(request.method);
    QNetworkReply* reply = nullptr;
    // A body that is present but empty still takes this branch; only an absent one is sent without
    // a body argument. QByteArray copies the bytes, so the request need not outlive this call.
    if (request.body) {
        const QByteArray body(reinterpret_cast<const char*>(request.body->data()),
                              static_cast<qsizetype>(request.body->size()));
        reply = manager_->sendCustomRequest(networkRequest, method, body);
    } else {
        reply = manager_->sendCustomRequest(networkRequest, method);
    }

    // The whole exchange may take at most twice the progress time-out.
    auto* overall = new QTimer(reply);
    // The timer is a child of the reply and goes away with it, so the raw pointer captured below
    // cannot outlive its target.
    overall->setSingleShot(true);
    QObject::connect(overall, &QTimer::timeout, reply, [reply] {
        if (reply->isRunning()) {
            reply->abort();
        }
    });
    // Catches a server that trickles: one byte every 10 seconds never trips a 15-second progress
    // time-out, but is stopped after 30.
    overall->start(totalTimeoutMs_);

    // An answer is kept up to the limit; a server that sends more is not allowed to fill the memory.
    auto body = std::make_shared<Bytes>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
        // Reading no more than the remaining room keeps the buffer from growing past the limit,
        // which the unsigned subtractions here and in the finished handler depend on.
        const qint64 room = static_cast<qint64>(HTTPPosting::bodyLimit - body->size());
        const QByteArray chunk = reply->read(room);
        body->insert(body->end(), chunk.begin(), chunk.end());
        if (body->size() >= HTTPPosting::bodyLimit) {
            reply->abort();
        }
    });

    QObject::connect(
        reply, &QNetworkReply::finished, reply, [reply, body, completion = std::move(completion)] {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Deletion waits for the event loop, because the reply is still emitting its signal;
            // it can therefore still be read below.
            reply->deleteLater();
            if (!completion) {
                return;
            }
            // Abort looks the same to Qt whether it came from the limit, the timer or a cancel. A
            // full buffer marks the first case, which must not be reported as a network error.
            const bool cutShort = body->size() >= HTTPPosting::bodyLimit;
            // Without a status no HTTP answer arrived. Other errors pass through when there is a
            // status, since Qt also sets an error for answers such as 404, and those belong to the
            // rejection branch.
            if (!status.isValid() || (!cutShort && (reply->error() == QNetworkReply::OperationCanceledError ||
                                                    reply->error() == QNetworkReply::TimeoutError))) {
                completion(AlertTransportError::network(), {});
                return;
            }
            const int code = status.toInt();
            // Checked before the truncation, so an oversized error page is still reported as a
            // rejection with its status.
            if (code < 200 || code > 299) {
                completion(AlertTransportError::rejected(code, serverErrorCode(*body, reply->readAll())), {});
                return;
            }
            if (cutShort) {
                completion(AlertTransportError::truncated(code), {});
                return;
            }
            // Data that arrived with the end of the reply may not have passed through readyRead.
            // It is measured before it is appended, so the limit holds here too.
            const QByteArray rest = reply->readAll();
            const std::size_t room = HTTPPosting::bodyLimit - body->size();
            if (static_cast<std::size_t>(rest.size()) > room) {
                completion(AlertTransportError::truncated(code), {});
                return;
            }
            body->insert(body->end(), rest.begin(), rest.end());
            completion(std::nullopt, *body);
        });
    // The handle only observes the reply: dropping it does not cancel the request.
    return std::make_shared<ReplyHandle>(reply);
}

} // namespace brelt
