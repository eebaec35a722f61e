/*
 * Builds and reads the JSON notes of a mutual proof between two devices and computes the keyed
 * hashes they carry. A struct goes out through toPayload(), its byte fields in base64, and comes
 * back through fromPayload(), which yields nothing when the type or a field does not fit. Reading
 * checks the form only: whether a note proves anything is found by recomputing its hash with
 * tagOf() or proofOf() and comparing the two with sameProof().
 */
#include "sync/transport/challenge_messages.h"

#include "sync/transport/fixed_bytes_field.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <openssl/crypto.h>

namespace challenge_messages {

namespace {

// The checks come before get_ref(), which throws on a value of another type; a malformed payload
// thus simply answers false.
bool isType(const Json& payload, const char* type)
{
    if (!payload.is_object())
        return false;
    const auto it = payload.find("type");
    return it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

// Zero bytes separate the label and the ids, so "ab" then "c" hashes differently from "a" then
// "bc". The tail is joined without separators: its nonces have a fixed size, and the state name,
// the one part of varying length, comes last.
QByteArray mac(
    const QByteArray& secret, const char* label, const Ends& ends, std::initializer_list<QByteArray> tail)
{
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, secret);
    code.addData(label);
    for (const QString& part : { ends.fromDevice, ends.toDevice, ends.fromPeer, ends.toPeer }) {
        // The length is given because a plain C string would end at the zero byte and add nothing.
        code.addData("\0", 1);
        code.addData(part.toUtf8());
    }
    code.addData("\0", 1);
    for (const QByteArray& part : tail)
        code.addData(part);
    return code.result();
}

std::string encoded(const QByteArray& bytes)
{
    return bytes.toBase64().toStdString();
}

// These names are both sent and hashed, so two devices must use the same ones for an answer to be
// read and its proof to match.
const char* stateName(Answer::State state)
{
    switch (state) {
    case Answer::State::paused:
        return kPausedState;
    case Answer::State::unknown:
        return kUnknownState;
    case Answer::State::sync:
        break;
    }
    return kSyncState;
}

} // namespace

Json Challenge::toPayload() const
{
    return Json { { "type", kChallengeType }, { "nonce", encoded(nonce) }, { "tag", encoded(tag) } };
}

std::optional<Challenge> Challenge::fromPayload(const Json& payload)
{
    if (!isType(payload, kChallengeType))
        return std::nullopt;
    std::optional<QByteArray> nonce = fixedBytesField(payload, "nonce", kNonceBytes);
    std::optional<QByteArray> tag = fixedBytesField(payload, "tag", kProofBytes);
    if (!nonce || !tag)
        return std::nullopt;
    return Challenge { std::move(*nonce), std::move(*tag) };
}

QByteArray Challenge::tagOf(const QByteArray& secret, const Ends& ends, const QByteArray& nonce)
{
    return mac(secret, "morrowick challenge v1", ends, { nonce });
}

Json Answer::toPayload() const
{
    return Json { { "type", kAnswerType }, { "challenge", encoded(challenge) }, { "nonce", encoded(nonce) },
        { "state", stateName(state) }, { "proof", encoded(proof) } };
}

std::optional<Answer> Answer::fromPayload(const Json& payload)
{
    if (!isType(payload, kAnswerType))
        return std::nullopt;
    const auto state = payload.find("state");
    if (state == payload.end() || !state->is_string())
        return std::nullopt;
    const std::string& stateText = state->get_ref<const std::string&>();
    std::optional<Answer::State> read;
    // Reading goes through stateName() too, so both directions share one set of names. A text
    // matching none rejects the whole answer rather than falling back to the default state.
    for (const Answer::State known : { Answer::State::sync, Answer::State::paused, Answer::State::unknown })
        if (stateText == stateName(known))
            read = known;
    if (!read)
        return std::nullopt;
    std::optional<QByteArray> challenge = fixedBytesField(payload, "challenge", kNonceBytes);
    std::optional<QByteArray> nonce = fixedBytesField(payload, "nonce", kNonceBytes);
    std::optional<QByteArray> proof = fixedBytesField(payload, "proof", kProofBytes);
    if (!challenge || !nonce || !proof)
        return std::nullopt;
    return Answer { std::move(*challenge), std::move(*nonce), *read, std::move(*proof) };
}

// The state is hashed along with the nonces, so a "paused" answer changed to "sync" on the way no
// longer matches its proof.
QByteArray Answer::proofOf(const QByteArray& secret, const Ends& ends, const QByteArray& challenge,
    const QByteArray& nonce, State state)
{
    return mac(
        secret, "morrowick challenge answer v1", ends, { challenge, nonce, QByteArray(stateName(state)) });
}

Answer Answer::unknown(const QByteArray& challenge)
{
    // The filler keeps the proof at the size fromPayload() asks for, so the note can still be
    // read.
    return Answer { challenge, freshNonce(), State::unknown, QByteArray(kProofBytes, '\0') };
}

Json Proof::toPayload() const
{
    return Json { { "type", kProofType }, { "answer", encoded(answer) }, { "proof", encoded(proof) } };
}

std::optional<Proof> Proof::fromPayload(const Json& payload)
{
    if (!isType(payload, kProofType))
        return std::nullopt;
    std::optional<QByteArray> answer = fixedBytesField(payload, "answer", kNonceBytes);
    std::optional<QByteArray> proof = fixedBytesField(payload, "proof", kProofBytes);
    if (!answer || !proof)
        return std::nullopt;
    return Proof { std::move(*answer), std::move(*proof) };
}

// The answer's nonce goes first here, the reverse of Answer::proofOf(). Both parameters have the
// same type, so swapping them compiles but gives another hash.
QByteArray Proof::proofOf(
    const QByteArray& secret, const Ends& ends, const QByteArray& answer, const QByteArray& challenge)
{
    return mac(secret, "morrowick challenge proof v1", ends, { answer, challenge });
}

Json leftPayload()
{
    return Json { { "type", kLeftType } };
}

bool isLeft(const Json& payload)
{
    return isType(payload, kLeftType);
}

QByteArray freshNonce()
{
    QByteArray bytes(kNonceBytes, Qt::Uninitialized);
    // Assigns every byte of the buffer, which is why it may start uninitialized.
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

bool sameProof(const QByteArray& a, const QByteArray& b)
{
    // Sizes are compared first because CRYPTO_memcmp() reads kProofBytes from both buffers,
    // however short they are.
    return a.size() == kProofBytes && b.size() == kProofBytes
        && CRYPTO_memcmp(a.constData(), b.constData(), size_t(kProofBytes)) == 0;
}

std::optional<QString> noteType(const Json& payload)
{
    // The leaving note is not in this list, so it yields nothing here and is recognized by
    // isLeft() instead.
    for (const char* type : { kChallengeType, kAnswerType, kProofType })
        if (isType(payload, type))
            return QString::fromLatin1(type);
    return std::nullopt;
}

} // namespace challenge_messages
