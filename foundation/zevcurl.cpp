/*
 * Prepares libcurl handles for verified TLS and records how the peer ended the connection.
 * WatchTLSClose registers WatchContext, which ties the caller's watch to each new OpenSSL context;
 * NoteAlert later finds it there and sets its flag. Both setters must run before the transfer
 * starts.
 */
#include "zevcurl.h"

#include <QFile>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <mutex>

namespace zevcurl {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void ApplyTLS(CURL* curl, const QString& caFile)
{
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.isEmpty()) {
        // libcurl copies the text.
        curl_easy_setopt(curl, CURLOPT_CAINFO, QFile::encodeName(caFile).constData());
    }
}

namespace {
int WatchIndex()
{
    // One slot index serves the whole process. No free function is given, so a context never owns
    // its watch.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

void NoteAlert(const SSL* ssl, int where, int alert)
{
    // Both bits of the mask must be set, since alerts we send share the alert bit. The low byte is
    // the description: a warning-level close notice arrives as 256, low byte 0.
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (alert & 0xFF) != SSL_AD_CLOSE_NOTIFY)
        return;
    if (auto* watch = static_cast<TLSCloseWatch*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), WatchIndex())))
        watch->CloseNotifyReceived = true;
}

// Called for each new TLS connection of the transfer (a redirect may open another).
CURLcode WatchContext(CURL*, void* sslctx, void* user)
{
    auto* watch = static_cast<TLSCloseWatch*>(user);
    // Cleared so that an earlier connection's notice cannot vouch for this one.
    watch->CloseNotifyReceived = false;
    SSL_CTX_set_ex_data(static_cast<SSL_CTX*>(sslctx), WatchIndex(), watch);
    SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(sslctx), NoteAlert);
    return CURLE_OK;
}
} // namespace

void WatchTLSClose(CURL* curl, TLSCloseWatch* watch)
{
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, WatchContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, watch);
}

QString ErrorText(int code, const char* errorBuffer)
{
    if (errorBuffer && *errorBuffer)
        return QString::fromUtf8(errorBuffer).trimmed();
    return QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
}

} // namespace zevcurl
