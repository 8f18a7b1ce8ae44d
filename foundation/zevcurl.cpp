#include "zevcurl.h"

#include <QFile>
#include <curl/curl.h>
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
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    if (!caFile.isEmpty()) {
        // libcurl copies the text.
        curl_easy_setopt(curl, CURLOPT_CAINFO, QFile::encodeName(caFile).constData());
    }
}

QString ErrorText(int code, const char* errorBuffer)
{
    if (errorBuffer && *errorBuffer)
        return QString::fromUtf8(errorBuffer).trimmed();
    return QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
}

} // namespace zevcurl
