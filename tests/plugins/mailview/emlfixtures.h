// Mail messages for tests, built here: the encoders and a few whole messages.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QString>

namespace emltest {

// The text of a body stream: UTF-16LE after FF FE, else the bytes in the system code page
// (Latin-1 is enough for what the tests compare); null without a stream.
inline QString StreamText(const QBuffer* stream)
{
    if (!stream)
        return QString();
    const QByteArray bytes = stream->data();
    if (bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    return QString::fromLatin1(bytes);
}

// "\n" as "\r\n".
inline QByteArray Crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// Every byte value, then a pattern, so that any shift or lost byte shows.
inline QByteArray BinaryData(int size)
{
    QByteArray data;
    for (int i = 0; i < size; ++i)
        data.append(char(i < 256 ? i : (i * 7 + i / 13) & 0xFF));
    return data;
}

// Base64 in lines of 76 characters.
inline QByteArray Base64Lines(const QByteArray& data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// Quoted-printable with soft breaks before 76 characters; every byte outside printable ASCII,
// "=" and line ends escaped.
inline QByteArray QuotedPrintable(const QByteArray& data)
{
    QByteArray out;
    int column = 0;
    for (const char c : data) {
        const uchar u = uchar(c);
        QByteArray piece = (u >= 33 && u <= 126 && c != '=') ? QByteArray(1, c)
                                                             : "=" + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += int(piece.size());
    }
    return out + "\r\n";
}

// "begin 644 <name>", lines of 45 bytes, "`" and "end".
inline QByteArray Uuencode(const QByteArray& data, const QByteArray& name)
{
    const auto ch = [](int v) { return char(v ? v + 32 : '`'); };
    QByteArray out = "begin 644 " + name + "\r\n";
    for (qsizetype i = 0; i < data.size(); i += 45) {
        const QByteArray chunk = data.mid(i, 45);
        QByteArray line(1, ch(int(chunk.size())));
        for (qsizetype j = 0; j < chunk.size(); j += 3) {
            const uchar b0 = uchar(chunk[j]);
            const uchar b1 = j + 1 < chunk.size() ? uchar(chunk[j + 1]) : 0;
            const uchar b2 = j + 2 < chunk.size() ? uchar(chunk[j + 2]) : 0;
            line += ch(b0 >> 2);
            line += ch((b0 & 3) << 4 | b1 >> 4);
            line += ch((b1 & 15) << 2 | b2 >> 6);
            line += ch(b2 & 63);
        }
        out += line + "\r\n";
    }
    return out + "`\r\nend\r\n";
}

// multipart/mixed holding multipart/alternative (plain and HTML, ISO-8859-1, QP) and three
// attachments: base64, quoted-printable and x-uuencode.
struct MixedMessage {
    QByteArray Pdf = BinaryData(3000);
    QByteArray Csv = QByteArray("name;price\r\ncaf\xE9;=3\r\n") + QByteArray(120, 'x') + "\r\nend";
    QByteArray Bin = BinaryData(1000).mid(7);
    QByteArray Bytes() const
    {
        return Crlf("From: \"Jane Doe\" <jane@example.com>\n"
                    "To: Bob <bob@example.com>, \"Smith, Carol\" <carol@example.com>,\n"
                    " dave@example.com\n"
                    "Subject: =?ISO-8859-1?Q?Caf=E9?= report\n"
                    "Date: Tue, 1 Dec 2026 10:00:00 +0100\n"
                    "Message-ID: <mixed.1@example.com>\n"
                    "MIME-Version: 1.0\n"
                    "X-Priority: 2\n"
                    "Content-Type: multipart/mixed;\n"
                    "\tboundary=\"outer\"\n"
                    "\n"
                    "This is a multi-part message in MIME format.\n"
                    "\n"
                    "--outer\n"
                    "Content-Type: multipart/alternative; boundary=inner\n"
                    "\n"
                    "--inner\n"
                    "Content-Type: text/plain; charset=\"iso-8859-1\"\n"
                    "Content-Transfer-Encoding: quoted-printable\n"
                    "\n"
                    "Caf=E9 prices =\n"
                    "are attached.\n"
                    "--inner\n"
                    "Content-Type: text/html; charset=iso-8859-1\n"
                    "Content-Transfer-Encoding: quoted-printable\n"
                    "\n"
                    "<p>Caf=E9</p>\n"
                    "--inner--\n"
                    "\n"
                    "--outer\n"
                    "Content-Type: application/pdf; name=\"annual report.pdf\"\n"
                    "Content-Transfer-Encoding: base64\n"
                    "Content-Disposition: attachment; filename=\"annual report.pdf\"\n"
                    "\n") +
               Base64Lines(Pdf) +
               Crlf("--outer\n"
                    "Content-Type: text/csv; charset=iso-8859-1\n"
                    "Content-Transfer-Encoding: quoted-printable\n"
                    "Content-Disposition: attachment; filename=prices.csv\n"
                    "\n") +
               QuotedPrintable(Csv) +
               Crlf("--outer\n"
                    "Content-Type: application/octet-stream; name=\"data.bin\"\n"
                    "Content-Transfer-Encoding: x-uuencode\n"
                    "\n") +
               Uuencode(Bin, "data.bin") + Crlf("--outer--\nepilogue\n");
    }
};

} // namespace emltest
