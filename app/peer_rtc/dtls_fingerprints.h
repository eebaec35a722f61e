#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace peer_rtc {

// The two certificates one connection's DTLS runs with, each written "sha-256 " and 32
// upper-case hex bytes joined by ":": this side's own, and the one the other end presented in
// the handshake. A relay that terminates DTLS on both sides of it shows each side its own
// certificate, so the two sides of a relayed connection never see the same pair.
struct DtlsFingerprints {
    QString local;
    QString remote;

    bool operator==(const DtlsFingerprints&) const = default;

    // Reads both from what the connection really runs with: ours from the local description
    // (written by our own stack), theirs from the certificate the handshake presented, which the
    // remote description must name. webrtcbin accepts any certificate the other end presents,
    // so a remote description that names another one is refused here. None, with the reason in
    // `why`, when a part is missing or the names disagree.
    static std::optional<DtlsFingerprints> verify(const QString& localSdp, const QString& remoteSdp,
        const QByteArray& remoteCertificatePem, QString* why);

    // The values of the "a=fingerprint:" lines of an SDP text, session and media level, as
    // written.
    static QStringList sdpFingerprints(const QString& sdp);
    // The DER bytes of the first certificate of a PEM text; empty when there is none.
    static QByteArray certificateDer(const QByteArray& pem);
    // "sha-256 AB:CD:…" of a DER certificate.
    static QString of(const QByteArray& der);
    // Whether a fingerprint value ("sha-256 ab:cd:…"; sha-1, sha-224, sha-384 and sha-512 too;
    // any case) names the DER certificate. Unknown hash names name nothing.
    static bool names(const QString& fingerprint, const QByteArray& der);
};

} // namespace peer_rtc
