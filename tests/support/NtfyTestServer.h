// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace brelt::testing {

// The local ntfy stand-in (tests/support/ntfy_server.py) on 127.0.0.1 with a free port, run for one test.
class NtfyTestServer {
public:
    // Header names are case-insensitive on the wire, and Qt 6.8 sends them in lower case.
    struct HeaderNameLess {
        // Compares as if both names were lower case. "Title" and "title" are then each not less
        // than the other, which the map treats as the same key.
        bool operator()(const std::string& a, const std::string& b) const {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                // The casts matter because tolower is undefined for negative values other than
                // EOF, which a plain char above 127 can be.
                return std::tolower(static_cast<unsigned char>(x)) <
                       std::tolower(static_cast<unsigned char>(y));
            });
        }
    };
    struct Request {
        std::string method;
        std::string path;
        // Lookups by key ignore case through the comparator; if a record holds two spellings of
        // one name, the later value replaces the earlier.
        std::map<std::string, std::string, HeaderNameLess> headers;
        QByteArray body;
        double received = 0; // seconds since the epoch
        bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
    };

    NtfyTestServer() {
        records_ = dir_.filePath(QStringLiteral("records.jsonl"));
        script_ = dir_.filePath(QStringLiteral("script.json"));
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(BRELT_SOURCE_DIR "/tests/support/ntfy_server.py"), records_, script_});
        // Blocks until the script prints something, since its first output line carries the port.
        if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(10000)) {
            // A throwing constructor skips ~NtfyTestServer(), but the members are still destroyed,
            // and QProcess kills a process that is still running.
            throw std::runtime_error("the ntfy test server did not start");
        }
        // toInt() gives 0 for text that is not a number, so the check below catches that as well
        // as a bad value.
        port_ = process_.readLine().trimmed().toInt();
        if (port_ <= 0) {
            throw std::runtime_error("the ntfy test server gave no port");
        }
    }
    ~NtfyTestServer() { stop(); }

    void stop() {
        // Makes a second call harmless: a test may stop the server early and the destructor calls
        // this again.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Actions by publish number ("1", "2", … or "*") and the other keys that ntfy_server.py describes.
    void script(const nlohmann::json& actions) {
        // Each call replaces the whole script; truncating keeps the tail of a longer earlier one
        // from remaining.
        QFile f(script_);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray::fromStdString(actions.dump()));
    }

    std::vector<Request> requests() const {
        std::vector<Request> list;
        QFile f(records_);
        // No records file yet reads as no requests, not as an error.
        if (!f.open(QIODevice::ReadOnly)) {
            return list;
        }
        for (const QByteArray& line : f.readAll().split('\n')) {
            // Splitting after the final newline yields an empty last piece, which the parser would
            // reject with an exception.
            if (line.trimmed().isEmpty()) {
                continue;
            }
            const auto j = nlohmann::json::parse(line.toStdString());
            Request r;
            r.method = j.at("method");
            r.path = j.at("path");
            for (const auto& [k, v] : j.at("headers").items()) {
                r.headers[k] = v.get<std::string>();
            }
            // The body travels as base64 so that any bytes fit in a JSON line: "aGk=" comes back
            // as "hi".
            r.body = QByteArray::fromBase64(QByteArray::fromStdString(j.at("body").get<std::string>()));
            r.received = j.value("received", 0.0);
            list.push_back(std::move(r));
        }
        return list;
    }

private:
    // Declared before process_ and so destroyed after it: the directory is removed once the
    // process is gone.
    QTemporaryDir dir_;
    QString records_;
    QString script_;
    QProcess process_;
    int port_ = 0;
};

} // namespace brelt::testing
