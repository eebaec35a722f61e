#include "features/chat/screen/chat_screen_fixture.h"

#include "data/models/message_attachment.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

class ChatScreenAttachmentTest : public ChatScreenTest {
protected:
    QString toastText() const
    {
        AppToast* toast = AppToast::current();
        return toast ? toast->message() : QString();
    }
};

// A sent attachment's path may have come with another device's rows: one that this device may
// not read is the original that is not here, and it is not even looked up.
TEST_F(ChatScreenAttachmentTest, AnAttachmentOutsideIsNotHere)
{
    QTemporaryDir elsewhere;
    const QString secret = elsewhere.filePath(QStringLiteral("secret.pdf"));
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4");
    file.close();
    store({ message(1, MessageRole::user, QStringLiteral("附件")) });
    open();

    for (const QString& path : { secret, QStringLiteral("/") + secret,
             QStringLiteral("\\\\evil-host\\share\\a.pdf"), QStringLiteral("smb://evil-host/share/a.pdf") }) {
        AppToast::dismissCurrent();
        const MessageAttachment attachment(QStringLiteral("file"), QStringLiteral("file-1"),
            QStringLiteral("secret.pdf"), QStringLiteral("application/pdf"), path);
        Q_EMIT screen->listView()->attachmentRequested(attachment);
        EXPECT_TRUE(waitUntil([&] { return !toastText().isEmpty(); })) << path.toStdString();
        EXPECT_EQ(toastText(), QStringLiteral("附件原件不在本机（可能来自另一台设备的同步），仅显示文件名"))
            << path.toStdString();
    }
}

} // namespace
