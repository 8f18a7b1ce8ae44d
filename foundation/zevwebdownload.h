// Downloads one address over HTTP or HTTPS into a file (libcurl).
#pragma once
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

class TZEVWebDownload {
public:
    // Called from the downloading thread; each may be unset.
    std::function<void(int64_t expectedSize)> OnWorkBegin; // 0 when the size is not known
    std::function<void(int64_t countSoFar)> OnWork;
    std::function<void()> OnWorkEnd;

    bool UseIEProxy = false; // the system proxy (http_proxy / https_proxy environment)
    bool UseProxy = false;   // ProxyHost:ProxyPort, when the host is set and the port above 0
    QString ProxyHost;
    int ProxyPort = 0;
    QString CAFile;          // trusted certificates for HTTPS; empty: the system store
    int ConnectTimeoutSeconds = 30;
    int StallTimeoutSeconds = 60; // a transfer that moves no byte for this long fails

    // Downloads URL (http or https; redirects followed, from https only to https) into
    // FileName (Windows form). True only for a complete transfer: a body shorter than its
    // length, a chunked body without its last chunk and a TLS body whose connection ends
    // without the close notice all fail. The file is replaced atomically on success, and is
    // left as it was (or absent) on any failure.
    bool Download(const QString& URL, const QString& FileName);
    // Makes a running Download fail soon (any thread).
    void Cancel() { FCancel = true; }
    QString LastError() const { return FLastError; }

    // The system proxy for an address: the https_proxy (for https) or http_proxy variable,
    // upper-case names too, with an optional scheme; no port gives 80. True when one is set;
    // Enabled is false when the address is excluded by no_proxy.
    static bool GetIEProxy(QString& Host, int& Port, bool& Enabled, const QString& URL = QString());

private:
    std::atomic<bool> FCancel{false};
    QString FLastError;
};
// Not thread-safe per object, except Cancel.
