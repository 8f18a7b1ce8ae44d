/*
 * Fetches one http or https address into a file through libcurl. Download opens a TZEVSafeFile,
 * WriteData passes the received blocks to it, and Commit follows only when the body has proved
 * complete. NoteHeader and the TLS close watch gather what that proof needs. The callbacks share
 * one TransferState that lives in Download, and Progress polls FCancel to stop a transfer.
 * GetIEProxy takes its proxy from environment variables.
 */
#include "zevwebdownload.h"

#include "paths.h"
#include "zevcurl.h"
#include "zevsafefile.h"

#include <QUrl>
#include <curl/curl.h>

namespace {

// Owns none of its pointers; what they point to lives until curl_easy_perform has returned.
struct TransferState {
    TZEVWebDownload* Owner;
    TZEVSafeFile* File;
    const std::atomic<bool>* Cancel;
    CURL* Curl;
    bool Begun = false;
    // Body bytes written so far, compared with the announced length at the end.
    int64_t Count = 0;
    bool Chunked = false; // the last response's body comes in chunks
};

// Runs at the first block of data, when the headers and so the length are known. A body without
// data therefore causes neither OnWorkBegin nor OnWorkEnd. The callback gets 0 when the length is
// unknown.
void Begin(TransferState& st)
{
    if (st.Begun)
        return;
    st.Begun = true;
    if (st.Owner->OnWorkBegin) {
        curl_off_t length = -1;
        curl_easy_getinfo(st.Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        st.Owner->OnWorkBegin(length > 0 ? int64_t(length) : 0);
    }
}

size_t WriteData(char* data, size_t size, size_t count, void* user)
{
    auto& st = *static_cast<TransferState*>(user);
    const size_t bytes = size * count;
    Begin(st);
    // Returning less than was offered makes curl stop with a write error.
    if (!st.File->Write(data, int64_t(bytes)))
        return 0;
    st.Count += int64_t(bytes);
    // Passes the running total, not the size of this block.
    if (st.Owner->OnWork)
        st.Owner->OnWork(st.Count);
    return bytes;
}

size_t NoteHeader(char* data, size_t size, size_t count, void* user)
{
    auto& st = *static_cast<TransferState*>(user);
    // Header names ignore case, so the line is compared in lower case.
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed().toLower();
    if (line.startsWith("http/"))
        st.Chunked = false; // a new response (after a redirect)
    else if (line.startsWith("transfer-encoding:") && line.contains("chunked"))
        st.Chunked = true;
    return size * count;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<TransferState*>(user)->Cancel->load() ? 1 : 0;
}

bool HostExcluded(const QString& host)
{
    QString list = qEnvironmentVariable("no_proxy");
    if (list.isEmpty())
        list = qEnvironmentVariable("NO_PROXY");
    for (QString entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        if (entry == QLatin1String("*"))
            return true;
        if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (entry.isEmpty())
            continue;
        if (host.compare(entry, Qt::CaseInsensitive) == 0
            || host.endsWith(QLatin1Char('.') + entry, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

bool TZEVWebDownload::GetIEProxy(QString& Host, int& Port, bool& Enabled, const QString& URL)
{
    const QUrl url(URL);
    QString value;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        value = qEnvironmentVariable("https_proxy");
        if (value.isEmpty())
            value = qEnvironmentVariable("HTTPS_PROXY");
    }
    // An https address without a variable of its own uses the http one.
    if (value.isEmpty())
        value = qEnvironmentVariable("http_proxy");
    if (value.isEmpty())
        value = qEnvironmentVariable("HTTP_PROXY");
    value = value.trimmed();
    if (value.isEmpty())
        return false;
    const int scheme = value.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        value = value.mid(scheme + 3);
    // The last "@" counts, as a password may contain one.
    const int at = value.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        value = value.mid(at + 1);
    const int slash = value.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        value.truncate(slash);
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    // A "]" at the end means an IPv6 address without a port, whose colons belong to the address:
    // [::1] gets port 80, while [::1]:3128 is split at the last colon.
    if (colon >= 0 && !value.endsWith(QLatin1Char(']'))) {
        Host = value.left(colon);
        bool ok = false;
        Port = value.mid(colon + 1).toInt(&ok);
        if (!ok)
            Port = 80;
    } else {
        Host = value;
        Port = 80;
    }
    Enabled = !Host.isEmpty() && !(url.isValid() && HostExcluded(url.host()));
    return true;
}

bool TZEVWebDownload::Download(const QString& URL, const QString& FileName)
{
    FLastError.clear();
    // A cancel request made before this point is forgotten.
    FCancel = false;
    const QString path = zevb::platform::NativePath(FileName);
    TZEVSafeFile file(path, 0600);
    if (path.isEmpty() || !file.Open()) {
        FLastError = path.isEmpty() ? QStringLiteral("Invalid path: %1").arg(FileName) : file.ErrorText();
        return false;
    }
    zevcurl::GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl) {
        FLastError = QStringLiteral("Cannot start the HTTP client.");
        return false;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    TransferState st{this, &file, &FCancel, curl};
    const QByteArray url = URL.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // An https address is never followed to plain http.
    const bool secure = QUrl(URL).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "ZEVUPDT_1.0");
    // HTTP/1.1, so that a server sends a body without a length in chunks, whose end shows;
    // a server that answers in HTTP/1.0 is still understood.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A status of 400 or above fails, so that an error page is not saved as the file.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(ConnectTimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(StallTimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    zevcurl::ApplyTLS(curl, CAFile);
    zevcurl::TLSCloseWatch closeWatch;
    zevcurl::WatchTLSClose(curl, &closeWatch);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, NoteHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &st);

    // No proxy unless one is chosen: libcurl would otherwise take the environment's.
    QByteArray proxy;
    if (UseIEProxy) {
        QString host;
        int port = 0;
        bool enabled = false;
        // With Enabled false, proxy stays empty and the connection is direct.
        if (GetIEProxy(host, port, enabled, URL) && enabled)
            proxy = QStringLiteral("http://%1:%2").arg(host).arg(port).toUtf8();
    } else if (UseProxy && !ProxyHost.trimmed().isEmpty() && ProxyPort > 0) {
        proxy = QStringLiteral("http://%1:%2").arg(ProxyHost.trimmed()).arg(ProxyPort).toUtf8();
    }
    // An empty QByteArray still gives a pointer to an empty text, which turns proxies off; a null
    // pointer would bring the environment's back.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, ""); // exclusions were applied above

    const CURLcode rc = curl_easy_perform(curl);
    // Pairs with Begin and also runs after a failed or cancelled transfer.
    if (st.Begun && OnWorkEnd)
        OnWorkEnd();
    bool ok = rc == CURLE_OK;
    if (ok) {
        // A body shorter than its announced length is not a download.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // With 1000 bytes announced and 900 written, the text names 100 remaining. A length of -1
        // means none was announced.
        if (length >= 0 && length != st.Count) {
            ok = false;
            FLastError = QStringLiteral("Transfer closed with %1 bytes remaining.").arg(int64_t(length) - st.Count);
        }
        // A body with neither length nor chunks ends with the connection; over TLS only the
        // peer's close notice tells that end from a cut.
        const char* scheme = nullptr;
        curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
        // A chunked body needs no such test, since curl itself reports one that lacks its last
        // chunk.
        if (ok && length < 0 && !st.Chunked && scheme && QByteArray(scheme).compare("https", Qt::CaseInsensitive) == 0
            && !closeWatch.CloseNotifyReceived) {
            ok = false;
            FLastError = QStringLiteral("The connection ended without the end of the data.");
        }
    } else if (FCancel) {
        FLastError = QStringLiteral("Operation aborted.");
    } else if (rc == CURLE_UNSUPPORTED_PROTOCOL && secure) {
        FLastError = QStringLiteral("Redirection from https to another protocol refused.");
    } else {
        FLastError = zevcurl::ErrorText(rc, errorBuffer);
    }
    // scheme points into the handle and must not be used after this.
    curl_easy_cleanup(curl);
    // The file is committed last, so a failed, cut or cancelled transfer never gets that far.
    if (ok && !file.Commit()) {
        ok = false;
        FLastError = file.ErrorText();
    }
    return ok;
}
