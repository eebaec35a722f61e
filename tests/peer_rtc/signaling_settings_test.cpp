/*
 * Follows the server settings from stored preferences to the URL a Socket registers with.
 * SignalingSettings::read takes them from SharedPreferences, PeerOptions joins them with an ICE
 * config and optional arguments, and Socket builds its URLs from the options it shares. Preference
 * writes are awaited before the settings are read. Tokens are random, so their form and spread are
 * checked instead of exact text, and no socket is started.
 */
#include "peer_rtc/peer_options.h"
#include "peer_rtc/signaling_settings.h"
#include "peer_rtc/socket.h"
#include "peer_rtc/util.h"
#include "platform/shared_preferences.h"
#include "support/qt_helpers.h"
#include "support/test_home.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace peer_rtc;

namespace {

std::shared_ptr<SharedPreferences> openPrefs()
{
    // Several tests open this same path, so the one that expects defaults holds only while the
    // home directory carries no entries over from a test that writes here.
    return SharedPreferences::open(TestHomeListener::home() + QStringLiteral("/prefs.json"));
}

} // namespace

TEST(SignalingSettings, DefaultsPointAtThePublicServerAndFourStunServers)
{
    const SignalingSettings settings = SignalingSettings::read(*openPrefs());
    EXPECT_EQ(settings.host, QStringLiteral("0.peerjs.com"));
    EXPECT_EQ(settings.port, 443);
    EXPECT_EQ(settings.path, QStringLiteral("/"));
    EXPECT_EQ(settings.key, QStringLiteral("peerjs"));
    const Json config = settings.iceConfig();
    ASSERT_EQ(config["iceServers"].size(), 4u);
    EXPECT_EQ(config["iceServers"][0]["urls"], "stun:stun.cloudflare.com:3478");
    EXPECT_TRUE(QString::fromStdString(config["iceServers"][2]["urls"]).endsWith(QStringLiteral(":3478")));
    EXPECT_EQ(config["iceServers"][3]["urls"], "stun:stun.l.google.com:19302");
    EXPECT_EQ(config["sdpSemantics"], "unified-plan");
    EXPECT_EQ(config["iceCandidatePoolSize"], 0);
    // Comparing the whole entry as text shows that "urls" is its only key, which the lookups above
    // would not reveal.
    EXPECT_EQ(jsonDumpString(config["iceServers"][0]),
        QStringLiteral(R"({"urls":"stun:stun.cloudflare.com:3478"})"));
}

TEST(SignalingSettings, ReadsTheTestPreferencesAndRefusesUnusableValues)
{
    auto prefs = openPrefs();
    await(prefs->setString(SignalingSettings::hostKey(), QStringLiteral("127.0.0.1")));
    await(prefs->setInt(SignalingSettings::portKey(), 9443));
    await(prefs->setString(SignalingSettings::pathKey(), QStringLiteral("/signal/")));
    await(prefs->setString(SignalingSettings::apiKeyKey(), QStringLiteral("morrowick")));
    // An empty list is a valid choice and differs from an absent key, which gives the four default
    // servers.
    await(prefs->setStringList(SignalingSettings::stunHostsKey(), {}));
    SignalingSettings settings = SignalingSettings::read(*prefs);
    EXPECT_EQ(settings.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(settings.port, 9443);
    EXPECT_EQ(settings.path, QStringLiteral("/signal/"));
    EXPECT_EQ(settings.key, QStringLiteral("morrowick"));
    EXPECT_TRUE(settings.iceConfig()["iceServers"].empty()); // an empty list: no STUN server

    // Values that would let the URL point elsewhere, or are of another kind, read as defaults.
    const struct {
        QString key;
        // The kind of this value picks the setter used below, which lets a row store the wrong
        // kind under a key, such as the text "9443" for the port.
        Json value;
    } bad[] = {
        { SignalingSettings::hostKey(), "evil.example@0.peerjs.com" },
        { SignalingSettings::hostKey(), "evil.example/x" },
        { SignalingSettings::hostKey(), "" },
        { SignalingSettings::portKey(), 0 },
        { SignalingSettings::portKey(), 70000 },
        { SignalingSettings::portKey(), "9443" },
        { SignalingSettings::pathKey(), "/x?y=1" },
        { SignalingSettings::apiKeyKey(), "" },
        { SignalingSettings::stunHostsKey(), Json::array({ "ok.example", "bad host" }) },
        { SignalingSettings::stunHostsKey(), 3 },
    };
    const SignalingSettings defaults = SignalingSettings::defaults();
    // A row spoils one key and leaves the others unset, so all five fields must equal the
    // defaults. The port 70000 fails because 65535 is the highest there is, and one host with a
    // space discards the whole STUN list, "ok.example" included.
    for (const auto& c : bad) {
        auto fresh = SharedPreferences::open(TestHomeListener::home() + QStringLiteral("/bad.json"));
        // The last branch stores a fixed list that repeats the table's only array row; a further
        // array row would need its own value passed on there.
        if (c.value.is_string())
            await(fresh->setString(c.key, QString::fromStdString(c.value.get<std::string>())));
        else if (c.value.is_number())
            await(fresh->setInt(c.key, c.value.get<qint64>()));
        else
            await(fresh->setStringList(c.key, { QStringLiteral("ok.example"), QStringLiteral("bad host") }));
        const SignalingSettings read = SignalingSettings::read(*fresh);
        EXPECT_EQ(read.host, defaults.host) << c.key.toStdString();
        EXPECT_EQ(read.port, defaults.port) << c.key.toStdString();
        EXPECT_EQ(read.path, defaults.path) << c.key.toStdString();
        EXPECT_EQ(read.key, defaults.key) << c.key.toStdString();
        EXPECT_EQ(read.stunHosts, defaults.stunHosts) << c.key.toStdString();
        // The rows share one file, so it is emptied to keep this row's bad entry out of the next
        // row's reading.
        await(fresh->clear());
    }
}

TEST(SignalingSettings, TheStunListMayBeStoredAsJsonText)
{
    auto prefs = openPrefs();
    await(prefs->setString(SignalingSettings::stunHostsKey(),
        QStringLiteral(R"(["a.example","b.example","c.example","d.example"])")));
    const Json servers = SignalingSettings::read(*prefs).iceConfig()["iceServers"];
    ASSERT_EQ(servers.size(), 4u);
    // Only host names are stored; the port follows from the position in the list. The second host
    // gets 3478 and the fourth 19302, as in the default list.
    EXPECT_EQ(servers[1]["urls"], "stun:b.example:3478");
    EXPECT_EQ(servers[3]["urls"], "stun:d.example:19302");
}

TEST(PeerOptions, DrawAFreshTokenOfFiveLowerCaseLettersAndDigits)
{
    const QRegularExpression form(QStringLiteral("^[a-z0-9]{5}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const PeerOptions options(Json::object(), SignalingSettings::defaults());
        EXPECT_TRUE(form.match(options.token).hasMatch()) << options.token.toStdString();
        seen << options.token;
    }
    // Up to nine repeats in 50 draws are tolerated, so chance does not fail the test, but a token
    // that stays the same or comes from a small set does.
    EXPECT_GT(seen.size(), 40);

    // Letters come twice as often as digits: 52 of the 62 characters fold onto 26 letters.
    int letters = 0;
    int total = 0;
    for (int i = 0; i < 4000; ++i) {
        for (const QChar c : Util::instance().randomToken()) {
            letters += c.isLetter() ? 1 : 0;
            ++total;
        }
    }
    // The expected share is 52/62, about 0.839. An even draw over 36 characters would give 26/36,
    // about 0.722, which lies well outside the tolerance of 0.03.
    EXPECT_NEAR(double(letters) / total, 52.0 / 62.0, 0.03);
}

TEST(PeerOptions, TakeServerFieldsFromTheSettingsAndTheRestFromTheArguments)
{
    SignalingSettings settings = SignalingSettings::defaults();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = 8443;
    const Json ice = settings.iceConfig();
    // Arguments are given by name, and those left out keep their defaults, as the secure and
    // logLevel checks below show.
    const PeerOptions options(ice, settings, { .pingInterval = 250, .connectionTimeoutMs = 12000 });
    EXPECT_EQ(options.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(options.port, 8443);
    EXPECT_EQ(options.path, QStringLiteral("/"));
    EXPECT_EQ(options.key, QStringLiteral("peerjs"));
    EXPECT_EQ(options.config, ice);
    EXPECT_TRUE(options.secure);
    EXPECT_EQ(options.logLevel, LogLevel::Disabled);
    EXPECT_EQ(options.pingInterval, 250);
    EXPECT_EQ(options.connectionTimeoutMs, 12000);
    const PeerOptions plain(ice, settings);
    // Without an argument the interval stays unset here, whereas the timeout has its default of
    // 10000 at once; the interval is filled in when a Socket is built on the options.
    EXPECT_FALSE(plain.pingInterval);
    EXPECT_EQ(plain.connectionTimeoutMs, 10000);
}

TEST(Socket, BuildsTheRegistrationUrlWithItsQueryInOrder)
{
    auto options = std::make_shared<PeerOptions>(Json::object(), SignalingSettings::defaults());
    Socket socket(options);
    EXPECT_EQ(options->pingInterval, 5000); // filled in, and seen by whoever shares the options
    // The configured path is only "/", so the "peerjs" before the question mark is added by
    // Socket, while the one after "key=" is the configured key. The port is written out even
    // though 443 is the usual one for wss.
    EXPECT_EQ(socket.baseUrl(), QStringLiteral("wss://0.peerjs.com:443/peerjs?key=peerjs"));
    const QString url = socket.connectionUrl(QStringLiteral("MW-PAIR-123456"), QStringLiteral("ab1cd"));
    EXPECT_EQ(url,
        QStringLiteral("wss://0.peerjs.com:443/peerjs?key=peerjs&id=MW-PAIR-123456&token=ab1cd&version=1"));
    const QUrlQuery query(QUrl(url).query());
    // The items come back in the order they have in the URL, so the indexes below check the order
    // as well as the presence of each key.
    const auto items = query.queryItems();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].first, QStringLiteral("key"));
    EXPECT_EQ(items[1].first, QStringLiteral("id"));
    EXPECT_EQ(items[2].first, QStringLiteral("token"));
    EXPECT_EQ(items[3], qMakePair(QStringLiteral("version"), QStringLiteral("1")));
    // An id cannot add query keys of its own.
    const QUrlQuery sneaky(
        QUrl(socket.connectionUrl(QStringLiteral("a&key=other"), QStringLiteral("t"))).query());
    EXPECT_EQ(sneaky.queryItemValue(QStringLiteral("key")), QStringLiteral("peerjs"));
    // This is the check that shows the escaping: with a bare "&" the id would end at "a", while
    // the lookup of "key" would still find the first value, "peerjs". FullyDecoded is needed to
    // turn the escaped "%26" back into "&".
    EXPECT_EQ(sneaky.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded), QStringLiteral("a&key=other"));
    // Constructing a Socket and asking for its URLs opens no connection.
    EXPECT_TRUE(socket.isDisconnected());
}
