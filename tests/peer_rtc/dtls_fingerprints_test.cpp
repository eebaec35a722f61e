/*
 * Checks how DtlsFingerprints matches the certificate a peer presented against the fingerprint
 * lines of two session descriptions. Two different test certificates stand for the two ends, and
 * their digests, computed through Qt, are written into small SDP texts. A table of local text,
 * remote text and presented PEM then goes through verify row by row, covering acceptance, refusal
 * and the values handed back.
 */
#include "peer_rtc/dtls_fingerprints.h"
#include "support/test_certificates.h"

#include <QFile>
#include <QSslCertificate>
#include <gtest/gtest.h>

namespace {

using peer_rtc::DtlsFingerprints;

QByteArray serverPem()
{
    // A failed open is recorded without ending the test, and the caller goes on with an empty
    // array.
    QFile file(TestCertificates::files().serverCert);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QByteArray otherPem()
{
    QFile file(TestCertificates::untrustedFiles().serverCert);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// What Qt's own certificate reader makes of it: an independent check of the hashing.
QString digestOf(const QByteArray& pem, QCryptographicHash::Algorithm algorithm, const char* name)
{
    return QString::fromLatin1(name) + QLatin1Char(' ')
        + QString::fromLatin1(QSslCertificate(pem).digest(algorithm).toHex(':').toUpper());
}

QString sdp(const QStringList& fingerprints, bool mediaLevel = true)
{
    // Lines ahead of the m= line hold for the whole session, lines after it for that one section.
    // An empty list gives a description without any fingerprint.
    QString text = QStringLiteral("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
    if (!mediaLevel) {
        for (const QString& f : fingerprints)
            text += QStringLiteral("a=fingerprint:") + f + QStringLiteral("\r\n");
    }
    text += QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=setup:actpass\r\n");
    if (mediaLevel) {
        for (const QString& f : fingerprints)
            text += QStringLiteral("a=fingerprint:") + f + QStringLiteral("\r\n");
    }
    return text;
}

} // namespace

TEST(DtlsFingerprintsTest, TheRemoteOneIsThePresentedCertificateAndMustBeNamed)
{
    const QByteArray presented = serverPem();
    const QString named = digestOf(presented, QCryptographicHash::Sha256, "sha-256");
    const QString ours = digestOf(otherPem(), QCryptographicHash::Sha256, "sha-256");
    // The accepted rows compare against this form, the hash name, a space and upper-case hex pairs
    // joined by colons, so a mismatch ends the test here.
    ASSERT_EQ(DtlsFingerprints::of(DtlsFingerprints::certificateDer(presented)), named);

    struct Case {
        const char* name;
        QString local;
        QString remote;
        QByteArray pem;
        bool accepted;
    };
    const Case cases[] = {
        { "both named", sdp({ ours }), sdp({ named }), presented, true },
        { "session level, lower case", sdp({ ours.toLower() }, false), sdp({ named.toLower() }, false),
            presented, true },
        { "named with sha-1 only", sdp({ ours }),
            sdp({ digestOf(presented, QCryptographicHash::Sha1, "sha-1") }), presented, true },
        { "a relay's certificate under the device's name", sdp({ ours }), sdp({ named }), otherPem(), false },
        { "one of two names is another certificate", sdp({ ours }), sdp({ named, ours }), presented, false },
        { "no certificate presented yet", sdp({ ours }), sdp({ named }), QByteArray(), false },
        { "the remote description names none", sdp({ ours }), sdp({}), presented, false },
        { "only unknown hashes", sdp({ ours }), sdp({ QStringLiteral("md5 AA:BB") }), presented, false },
        { "no local fingerprint", sdp({}), sdp({ named }), presented, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        const auto result = DtlsFingerprints::verify(c.local, c.remote, c.pem, &why);
        EXPECT_EQ(result.has_value(), c.accepted) << why.toStdString();
        if (result) {
            // The result has one form whatever the descriptions used: the lower-case row still
            // yields upper case, and the row naming only sha-1 still yields the sha-256 digest.
            EXPECT_EQ(result->local, ours);
            EXPECT_EQ(result->remote, named);
        } else {
            EXPECT_FALSE(why.isEmpty());
        }
    }
}
