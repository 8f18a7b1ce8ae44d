#include "zevwebdownload.h"

#include "paths.h"
#include "zevcurl.h"
#include "zevsafefile.h"

#include <QUrl>
#include <curl/curl.h>

namespace {

struct TransferState {
    TZEVWebDownload* Owner;
    TZEVSafeFile* File;
    const std::atomic<bool>* Cancel;
    CURL* Curl;
    bool Begun = false;
    int64_t Count = 0;
};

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
    if (!st.File->Write(data, int64_t(bytes)))
        return 0;
    st.Count += int64_t(bytes);
    if (st.Owner->OnWork)
        st.Owner->OnWork(st.Count);
    return bytes;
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
    const int at = value.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        value = value.mid(at + 1);
    const int slash = value.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        value.truncate(slash);
    const int colon = value.lastIndexOf(QLatin1Char(':'));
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
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "ZEVUPDT_1.0");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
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

    // No proxy unless one is chosen: libcurl would otherwise take the environment's.
    QByteArray proxy;
    if (UseIEProxy) {
        QString host;
        int port = 0;
        bool enabled = false;
        if (GetIEProxy(host, port, enabled, URL) && enabled)
            proxy = QStringLiteral("http://%1:%2").arg(host).arg(port).toUtf8();
    } else if (UseProxy && !ProxyHost.trimmed().isEmpty() && ProxyPort > 0) {
        proxy = QStringLiteral("http://%1:%2").arg(ProxyHost.trimmed()).arg(ProxyPort).toUtf8();
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, ""); // exclusions were applied above

    const CURLcode rc = curl_easy_perform(curl);
    if (st.Begun && OnWorkEnd)
        OnWorkEnd();
    bool ok = rc == CURLE_OK;
    if (ok) {
        // A body shorter than its announced length is not a download.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length >= 0 && length != st.Count) {
            ok = false;
            FLastError = QStringLiteral("Transfer closed with %1 bytes remaining.").arg(int64_t(length) - st.Count);
        }
    } else {
        FLastError = FCancel ? QStringLiteral("Operation aborted.") : zevcurl::ErrorText(rc, errorBuffer);
    }
    curl_easy_cleanup(curl);
    if (ok && !file.Commit()) {
        ok = false;
        FLastError = file.ErrorText();
    }
    return ok;
}
