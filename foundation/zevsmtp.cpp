/*
 * Builds one mail message and hands it to an SMTP server through libcurl. Send checks the address
 * texts, renders the whole message with BuildMessage and lets curl pull the bytes through
 * ReadMessage. Meanwhile TraceReplies collects the server's replies, so that a failure can be told
 * in the server's words once WithoutCredentials has masked the login. The TAbortState behind
 * FAbort is what other threads may touch: the socket callbacks, the progress callback and Abort
 * take its lock. SendTestMail fills a TZEVSMTP, asks the user, sends and shows the outcome.
 */
#include "zevsmtp.h"

#include "paths.h"
#include "zevapplicationinfo.h"
#include "zevapplog.h"
#include "zevcommon.h"
#include "zevcurl.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <curl/curl.h>
#include <algorithm>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString NoLineBreaks(QString s)
{
    // The pair goes first, so that CR LF gives one blank and not two. A break left in a header
    // value would end the line and start another header.
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

// Accepts 0x20 to 0x7E, so a tab counts as not plain, and an empty text is plain.
bool IsPlainAscii(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    return true;
}

// A header text: CR and LF removed, non-ASCII as UTF-8 encoded words.
QByteArray EncodeHeaderText(const QString& text)
{
    const QString s = NoLineBreaks(text);
    if (IsPlainAscii(s))
        return s.toLatin1();
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        // CR LF and a blank fold the header. Readers drop the white space between two encoded
        // words, so the text joins without a gap.
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A surrogate pair is taken whole: half of one has no UTF-8 form, and a character must not
        // be split between two encoded words.
        qsizetype len = (s.at(i).isHighSurrogate() && i + 1 < s.size()) ? 2 : 1;
        const QByteArray ch = s.mid(i, len).toUtf8();
        // 45 bytes give 60 Base64 characters; with the 12 of "=?UTF-8?B?" and "?=" that is 72,
        // within the 75 allowed for an encoded word.
        if (chunk.size() + ch.size() > 45)
            flush();
        chunk += ch;
        i += len - 1;
    }
    flush();
    return out;
}

// Encoded words must not stand inside quotes, so a non-ASCII name returns before the quoting. An
// ASCII name is quoted only if it holds a special character: Doe, John becomes "Doe, John", while
// John Doe stays bare.
QByteArray EncodeDisplayName(const QString& name)
{
    const QString s = NoLineBreaks(name).trimmed();
    if (!IsPlainAscii(s))
        return EncodeHeaderText(s);
    static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
    bool quote = false;
    for (QChar c : s)
        quote = quote || specials.contains(c);
    if (!quote)
        return s.toLatin1();
    QString q = s;
    // Backslashes are doubled before the quotes are escaped; the other way round would double the
    // backslashes just added.
    q.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    q.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return '"' + q.toLatin1() + '"';
}

// Refuses only blanks, control characters and the delimiters of address lists and SMTP paths. No
// "@" is demanded, so a local name such as root passes, as do non-ASCII letters.
bool ValidAddress(const QString& a)
{
    if (a.isEmpty())
        return false;
    for (QChar c : a)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>')
            || c == QLatin1Char('"') || c == QLatin1Char(',') || c == QLatin1Char(';'))
            return false;
    return true;
}

QByteArray AddressHeader(const QString& list)
{
    QStringList addresses, displays;
    // Malformed pieces are left out here. Both lists grow together in ParseAddresses, so one index
    // fits both.
    TZEVSMTP::ParseAddresses(list, addresses, &displays);
    QList<QByteArray> parts;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const QByteArray addr = addresses.at(i).toUtf8();
        parts.append(displays.at(i).isEmpty() ? addr : EncodeDisplayName(displays.at(i)) + " <" + addr + ">");
    }
    return parts.join(",\r\n ");
}

// MIME allows 76 characters on a Base64 line: 60 bytes give 80 characters, so a line of 76 and one
// of 4. The last line ends with CR LF too, which the boundary lines in BuildMessage rely on.
QByteArray Base64Lines(const QByteArray& data)
{
    const QByteArray b = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b.size(); i += 76)
        out += b.mid(i, 76) + "\r\n";
    return out;
}

// The result is twice as long as the count of bytes: 12 bytes give 24 hex digits.
QByteArray RandomHex(int bytes)
{
    QByteArray r(bytes, '\0');
    for (char& c : r)
        c = char(QRandomGenerator::system()->bounded(256));
    return r.toHex();
}

QByteArray CanonicalText(const QString& text)
{
    QString s = text;
    // All breaks become LF before any becomes CR LF; otherwise an existing CR LF would turn into
    // CR CR LF. MIME text needs CR LF before it is put into Base64.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return s.toUtf8();
}

// A file name parameter: without line breaks, quotes and backslashes; non-ASCII names in the
// extended UTF-8 form.
QByteArray FileNameParam(const char* param, const QString& name)
{
    QString s = NoLineBreaks(name);
    s.remove(QLatin1Char('"'));
    s.remove(QLatin1Char('\\'));
    if (IsPlainAscii(s))
        return QByteArray(param) + "=\"" + s.toLatin1() + '"';
    // The two quotes enclose an empty language tag: é.txt gives filename*=UTF-8''%C3%A9.txt.
    return QByteArray(param) + "*=UTF-8''" + s.toUtf8().toPercentEncoding();
}

struct UploadState {
    QByteArray Data;
    // Bytes already handed to curl, from 0 up to Data.size().
    qsizetype Pos = 0;
};

size_t ReadMessage(char* buffer, size_t size, size_t count, void* user)
{
    auto& st = *static_cast<UploadState*>(user);
    // Once all is read, n is 0, which tells curl that the upload has ended.
    const size_t n = qMin(size * count, size_t(st.Data.size() - st.Pos));
    memcpy(buffer, st.Data.constData() + st.Pos, n);
    st.Pos += qsizetype(n);
    return n;
}

// Keeps the server's last refusal: a complete 4xx or 5xx reply, its lines joined with blanks.
struct ReplyTrace {
    // Lines of a reply whose last line has not come yet.
    QByteArray Pending;
    QByteArray Last;
};

int TraceReplies(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    // SMTP replies arrive as incoming headers; curl's own notes and the commands sent, the login
    // among them, are passed over.
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto& tr = *static_cast<ReplyTrace*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    tr.Pending += (tr.Pending.isEmpty() ? QByteArray() : QByteArray(" ")) + line;
    // A "-" after the code announces another line: "550-No such user" waits in Pending until "550
    // Try again" completes it. A bare "250" has no fourth character and ends the reply as well.
    if (line.size() < 4 || line.at(3) != '-') {
        // Other replies leave Last alone, so a refusal outlives the good answer to a later command
        // such as QUIT.
        if (tr.Pending.startsWith('4') || tr.Pending.startsWith('5'))
            tr.Last = tr.Pending;
        tr.Pending.clear();
    }
    return 0;
}

// The text with every form of the login's user name and password that a server could echo
// (as sent: plain, Base64 alone and in the PLAIN blob) replaced by "*****".
QString WithoutCredentials(const QString& text, const QString& userName, const QString& password)
{
    const QByteArray user = userName.toUtf8(), pass = password.toUtf8();
    // Without the padding, a form is found whether or not the server repeats the trailing "=".
    const auto base64 = QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals;
    QList<QByteArray> secrets;
    // An empty name or password gives nothing to search for.
    for (const QByteArray& v : {user, pass})
        if (!v.isEmpty())
            secrets << v << v.toBase64(base64);
    if (!secrets.isEmpty()) {
        // PLAIN: authorisation id (empty or the user), NUL, user, NUL, password.
        const QByteArray blob = user + '\0' + pass;
        secrets << ('\0' + blob).toBase64(base64) << (user + '\0' + blob).toBase64(base64);
    }
    // Longer forms first, so that no part of one is left behind by a shorter one.
    std::sort(secrets.begin(), secrets.end(), [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    QByteArray out = text.toUtf8();
    for (const QByteArray& secret : secrets)
        out.replace(secret, "*****");
    return QString::fromUtf8(out);
}

} // namespace

bool TZEVSMTP::ParseAddresses(const QString& list, QStringList& addresses, QStringList* displayForms)
{
    bool ok = true;
    QStringList pieces;
    QString cur;
    bool quoted = false, angled = false;
    for (QChar c : list) {
        // Quotes do not count inside angle brackets, nor brackets inside quotes.
        if (c == QLatin1Char('"') && !angled)
            quoted = !quoted;
        else if (c == QLatin1Char('<') && !quoted)
            angled = true;
        else if (c == QLatin1Char('>') && !quoted)
            angled = false;
        if ((c == QLatin1Char(',') || c == QLatin1Char(';')) && !quoted && !angled) {
            pieces.append(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last piece has no separator behind it. An empty list gives one empty piece, skipped
    // below, so it yields true and no address.
    pieces.append(cur);
    for (const QString& raw : pieces) {
        // Tested before trimmed(), which would hide a break at either end.
        if (raw.contains(QLatin1Char('\r')) || raw.contains(QLatin1Char('\n'))) {
            ok = false;
            continue;
        }
        const QString p = raw.trimmed();
        if (p.isEmpty())
            continue;
        QString addr = p, display;
        // The last "<" opens the address, so one within a quoted name, as in "a<b" <u@h>, stays in
        // the name.
        const qsizetype lt = p.lastIndexOf(QLatin1Char('<'));
        if (lt >= 0) {
            const qsizetype gt = p.indexOf(QLatin1Char('>'), lt);
            if (gt < 0) {
                ok = false;
                continue;
            }
            addr = p.mid(lt + 1, gt - lt - 1).trimmed();
            display = p.left(lt).trimmed();
            if (display.size() >= 2 && display.startsWith(QLatin1Char('"')) && display.endsWith(QLatin1Char('"')))
                display = display.mid(1, display.size() - 2);
        }
        // An empty pair of brackets ends here too, because an empty address is not valid.
        if (!ValidAddress(addr)) {
            ok = false;
            continue;
        }
        addresses.append(addr);
        // An address without a name adds an empty text, which keeps both lists the same length.
        if (displayForms)
            displayForms->append(display);
    }
    return ok;
}

bool TZEVSMTP::AddAttachment(const QString& FileName, const QString& DisplayName)
{
    QFile f(zevb::platform::NativePath(FileName));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    Attachment a{DisplayName, f.readAll()};
    // readAll returns what it got even after a read error, so without this test a cut file would
    // be attached as if whole.
    if (f.error() != QFileDevice::NoError)
        return false;
    FAttachments.append(a);
    return true;
}

// Each call makes a new date, Message-ID and boundary. BCC is not written to any header; those
// recipients appear only in the envelope that Send gives to curl.
QByteArray TZEVSMTP::BuildMessage() const
{
    QByteArray h;
    h += "From: " + AddressHeader(From) + "\r\n";
    if (!ReplyTo.trimmed().isEmpty())
        h += "Reply-To: " + AddressHeader(ReplyTo) + "\r\n";
    if (!Organization.trimmed().isEmpty())
        h += "Organization: " + EncodeHeaderText(Organization) + "\r\n";
    if (!To.trimmed().isEmpty())
        h += "To: " + AddressHeader(To) + "\r\n";
    if (!CC.trimmed().isEmpty())
        h += "Cc: " + AddressHeader(CC) + "\r\n";
    h += "Subject: " + EncodeHeaderText(Subject) + "\r\n";
    h += "Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    QStringList from;
    ParseAddresses(From, from);
    // The Message-ID takes the part after the sender's last "@"; without a sender or an "@" it
    // falls back to a fixed word.
    const qsizetype at = from.isEmpty() ? -1 : from.first().lastIndexOf(QLatin1Char('@'));
    const QByteArray domain = at >= 0 ? from.first().mid(at + 1).toUtf8() : QByteArray("zevsmtp");
    h += "Message-ID: <" + RandomHex(12) + "@" + domain + ">\r\n";
    h += "X-Mailer: ZEVSMTP\r\n";
    h += "MIME-Version: 1.0\r\n";

    QByteArray type = NoLineBreaks(ContentType).trimmed().toLatin1();
    // The body is a single text without inner boundaries, so a multipart type could not describe
    // it.
    if (type.isEmpty() || type.startsWith("multipart/"))
        type = "text/plain";
    // Starts with its own headers and a blank line, so the same bytes either finish the main
    // header or form the first part of a multipart message.
    const QByteArray textPart = "Content-Type: " + type + "; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                + Base64Lines(CanonicalText(Body));
    if (FAttachments.isEmpty())
        return h + textPart;

    // "_" is not in the Base64 alphabet, so no encoded line can look like the boundary. The "=" in
    // it requires the quotes in the Content-Type header.
    const QByteArray boundary = "=_zev_" + RandomHex(16);
    QByteArray m = h + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "This is a multi-part message in MIME format.\r\n";
    m += "--" + boundary + "\r\n" + textPart;
    for (const Attachment& a : FAttachments) {
        m += "--" + boundary + "\r\n";
        m += "Content-Type: application/octet-stream; " + FileNameParam("name", a.Name) + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        m += "Content-Disposition: attachment; " + FileNameParam("filename", a.Name) + "\r\n\r\n";
        m += Base64Lines(a.Data);
    }
    // The two hyphens at the end mark the last boundary.
    m += "--" + boundary + "--\r\n";
    return m;
}

// The socket of a running Send, which Abort shuts down from another thread; curl opens and
// closes it through the callbacks below, so it is never a descriptor reused meanwhile.
struct TZEVSMTP::TAbortState {
    // Guards both fields below.
    std::mutex Lock;
    curl_socket_t Socket = CURL_SOCKET_BAD;
    // Set by Abort; Send only reads it.
    bool Aborted = false;
};

namespace {

curl_socket_t OpenAbortableSocket(void* user, curlsocktype, curl_sockaddr* address)
{
    auto* state = static_cast<TZEVSMTP::TAbortState*>(user);
    std::lock_guard<std::mutex> guard(state->Lock);
    // The flag is tested and the socket noted under one lock: Abort comes either before, and no
    // socket is made, or after, and finds it in Socket.
    if (state->Aborted)
        return CURL_SOCKET_BAD;
    const curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD)
        state->Socket = fd;
    return fd;
}

int CloseAbortableSocket(void* user, curl_socket_t fd)
{
    auto* state = static_cast<TZEVSMTP::TAbortState*>(user);
    std::lock_guard<std::mutex> guard(state->Lock);
    // curl may open more than one socket while it tries a host's addresses; closing an earlier one
    // must not forget the latest.
    if (state->Socket == fd)
        state->Socket = CURL_SOCKET_BAD;
    // Closed while the lock is held, so Abort cannot reach the number between the test and the
    // close.
    return close(fd);
}

// Also ends the steps before a socket exists (the name look-up).
int AbortProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* state = static_cast<TZEVSMTP::TAbortState*>(user);
    std::lock_guard<std::mutex> guard(state->Lock);
    // A value other than 0 makes curl_easy_perform give up.
    return state->Aborted ? 1 : 0;
}

} // namespace

// The state exists from the start, so Abort may come before Send. A copied object shares it, and
// Abort on one then ends both.
TZEVSMTP::TZEVSMTP() : FAbort(std::make_shared<TAbortState>()) {}

void TZEVSMTP::Abort()
{
    std::lock_guard<std::mutex> guard(FAbort->Lock);
    FAbort->Aborted = true;
    // shutdown wakes a blocked transfer but leaves the descriptor open; curl still closes it
    // through CloseAbortableSocket.
    if (FAbort->Socket != CURL_SOCKET_BAD)
        shutdown(FAbort->Socket, SHUT_RDWR);
}

bool TZEVSMTP::Send()
{
    FLastError.clear();
    const QString host = Connection.Host.trimmed();
    // The host becomes part of a URL, where "/" or "@" would shift its borders: a@b would be read
    // as user a on host b.
    if (host.isEmpty() || host.contains(QLatin1Char('/')) || host.contains(QLatin1Char('@'))
        || !IsPlainAscii(host) || host.contains(QLatin1Char(' '))) {
        FLastError = ZEVTranslate("Invalid host name.");
        return false;
    }
    QStringList from, recipients;
    // An empty From is allowed and leads to the null return path "<>" below.
    if (!ParseAddresses(From, from) || from.size() > 1) {
        FLastError = ZEVTranslate("Invalid sender address.");
        return false;
    }
    for (const QString* list : {&To, &CC, &BCC}) {
        QStringList found;
        if (!ParseAddresses(*list, found)) {
            FLastError = ZEVTranslate("Invalid recipient address.");
            return false;
        }
        // An address in both To and CC gets one RCPT command; case is ignored and the first
        // spelling kept.
        for (const QString& a : found)
            if (!recipients.contains(a, Qt::CaseInsensitive))
                recipients.append(a);
    }
    if (recipients.isEmpty()) {
        FLastError = ZEVTranslate("No recipient address.");
        return false;
    }

    zevcurl::GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl) {
        FLastError = QStringLiteral("Cannot start the mail client.");
        return false;
    }
    const bool implicitTLS = Connection.SSLMethod == zevSMTPSSLTLS;
    const QString hostPart = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                                 ? QLatin1Char('[') + host + QLatin1Char(']')
                                 : host;
    // A port of 0 or less picks 465 for TLS from the first byte and 25 otherwise, STARTTLS
    // included.
    const QByteArray url = QStringLiteral("%1://%2:%3")
                               .arg(implicitTLS ? QLatin1String("smtps") : QLatin1String("smtp"), hostPart)
                               .arg(Connection.Port > 0 ? Connection.Port : (implicitTLS ? 465 : 25))
                               .toUtf8();
    const QByteArray mailFrom = from.isEmpty() ? QByteArray("<>") : "<" + from.first().toUtf8() + ">";
    curl_slist* rcpt = nullptr;
    for (const QString& r : recipients)
        rcpt = curl_slist_append(rcpt, ("<" + r.toUtf8() + ">").constData());
    // curl keeps pointers to upload, trace and errorBuffer, so they must outlive the handle.
    // Building the message now also gives its size before the transfer.
    UploadState upload{BuildMessage()};
    ReplyTrace trace;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray user = Connection.UserName.toUtf8();
    const QByteArray password = Connection.Password.toUtf8();

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // An empty text turns proxies off, including those named in the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps curl from using signals for time limits, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(Connection.ConnectTimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(Connection.StallTimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.Data.size()));
    // curl calls the debug function only in verbose mode.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, TraceReplies);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &trace);
    // The transfer fails if the server offers no STARTTLS, instead of going on unencrypted.
    if (Connection.SSLMethod == zevSMTPSSLStartTLS)
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (Connection.SSLMethod != zevSMTPSSLNone)
        zevcurl::ApplyTLS(curl, Connection.CAFile);
    if (Connection.AuthType == zsmtpAuthDefault) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }

    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenAbortableSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, FAbort.get());
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseAbortableSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, FAbort.get());
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, FAbort.get());
    // The progress function is called only when this is 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode rc = curl_easy_perform(curl);
    // Closing the connection can still call the socket and trace callbacks, so their data must be
    // alive here. The recipient list is freed only after the handle that uses it.
    curl_easy_cleanup(curl);
    curl_slist_free_all(rcpt);
    bool aborted = false;
    {
        std::lock_guard<std::mutex> guard(FAbort->Lock);
        aborted = FAbort->Aborted;
    }
    // Comes before the test of rc: once Abort was called, the result is false even if the transfer
    // ended well.
    if (aborted) {
        FLastError = QStringLiteral("Operation aborted");
        return false;
    }
    // On failure the server's last 4xx or 5xx reply is preferred; curl's own text serves when none
    // came, as when no connection was made.
    if (rc == CURLE_OK)
        return true;
    // A server may repeat the login in its refusal: the text kept and shown never holds it.
    FLastError = WithoutCredentials(!trace.Last.isEmpty() ? QString::fromUtf8(trace.Last) : zevcurl::ErrorText(rc, errorBuffer),
                                    Connection.UserName, Connection.Password);
    return false;
}

bool SendTestMail(const QString& Host, int Port, TZEVSMTPSSLMethod SSLMethod, bool UseAuthentication,
                  const QString& UserName, const QString& Password, const QString& From, const QString& ReplyTo,
                  const QString& Organization, const QString& To, const QString& CC, const QString& BCC,
                  const QString& CAFile, const TZEVNetworkRunner& runner)
{
    const QString product = AppProductName();
    const QString question = ZEVTranslate("Send test mail ?") + QLatin1String("\r\n\r\nTo: ") + To
                             + QLatin1String("\r\nSubject: ") + product;
    // Any answer but Yes returns false without a further box.
    if (ShowMessageBox(question, mtConfirmation, mbYes | mbNo) != mrYes)
        return false;
    TZEVSMTP smtp;
    smtp.Connection.Host = Host;
    smtp.Connection.Port = Port;
    smtp.Connection.SSLMethod = SSLMethod;
    smtp.Connection.AuthType = UseAuthentication ? zsmtpAuthDefault : zsmtpAuthNone;
    smtp.Connection.UserName = UserName;
    smtp.Connection.Password = Password;
    smtp.Connection.CAFile = CAFile;
    smtp.From = From;
    smtp.ReplyTo = ReplyTo;
    smtp.Organization = Organization;
    smtp.To = To;
    smtp.CC = CC;
    smtp.BCC = BCC;
    smtp.Subject = product;
    smtp.Body = product + QLatin1String("\r\n") + ZEVTranslate("Date:") + QLatin1Char(' ') + DefaultDateTimeText();
    bool sent = false;
    // Both variables are captured by reference, so a runner must not return before the work has
    // ended.
    const auto work = [&smtp, &sent] { sent = smtp.Send(); };
    if (runner)
        runner(work, [&smtp] { smtp.Abort(); });
    else
        work();
    if (sent) {
        ShowMessageBox(ZEVTranslate("The message has been sent."), mtInformation, mbOK);
        return true;
    }
    ShowMessageBox(ZEVTranslate("Cannot send mail.") + QLatin1String("\r\n")
                       + QString::fromUtf8(FlattenLineBreaks(smtp.LastError().toUtf8())),
                   mtError, mbOK);
    return false;
}
