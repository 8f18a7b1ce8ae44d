// Shared set-up of the libcurl clients (mail sender, web download).
#pragma once
#include <QByteArray>
#include <QString>

typedef void CURL;

namespace zevcurl {

// Initialises libcurl once per process (thread-safe).
void GlobalInit();

// TLS for every client: the peer's certificate and host name are verified against the system
// store, or against caFile when one is named; TLS 1.2 is the oldest version offered.
void ApplyTLS(CURL* curl, const QString& caFile);

// Notes whether the peer of the last TLS connection of a transfer sent its close notice: only
// then has a body that runs to the end of the connection certainly arrived whole. The watch
// must outlive the transfer.
struct TLSCloseWatch {
    bool CloseNotifyReceived = false;
};
void WatchTLSClose(CURL* curl, TLSCloseWatch* watch);

// The text of a failed transfer: the detail libcurl wrote into errorBuffer, else the text of
// the code.
QString ErrorText(int code, const char* errorBuffer);

} // namespace zevcurl
