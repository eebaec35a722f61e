#pragma once

#include "data/models/chat_message.h"
#include "import/parse_result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace di {
class ProviderContainer;
}

namespace ui {
class BottomSheet;
class Button;
class Card;
class Label;
} // namespace ui

// The sheet "导入对话": the user picks one chat file (JSON, team JSON, a plain-text log, or a
// DeepSeek data ZIP, which goes on to the ZIP wizard), checks who said what, and confirms.
// Nothing is written before "确认导入"; then a backup is taken, a missing conversation is
// created and the messages are merged by id.
//   ImportSheet::open(this);
class ImportSheet : public QWidget {
    Q_OBJECT
public:
    // Red box lines shown before the "…还有 N 行" line; longer lines are cut.
    static constexpr int kShownUnclassified = 10;
    static constexpr int kUnclassifiedLineChars = 80;
    // The role review shows this much of each message.
    static constexpr int kReviewChars = 40;

    explicit ImportSheet(di::ProviderContainer* container, QWidget* parent = nullptr);

    // Opens the sheet as a modal bottom sheet over the window of `context` (75 % of the
    // height, draggable between 25 % and 92 %).
    static ui::BottomSheet* open(QWidget* context, di::ProviderContainer* container);

    // The steps behind the sheet's controls; each returns when its work has ended.
    QCoro::Task<void> pickFile();
    QCoro::Task<void> remark();
    QCoro::Task<void> commit();
    void toggleMessageRole(int index);
    void setPanelExpanded(bool expanded);

    const std::optional<QString>& fileName() const { return fileName_; }
    const std::optional<QList<ChatMessage>>& messages() const { return messages_; }
    const std::optional<QString>& status() const { return status_; }
    // Whether the status line reports a failure (shown in the error look).
    bool statusFailed() const { return statusFailed_; }
    const std::optional<QString>& conversationId() const { return conversationId_; }
    const std::optional<QString>& title() const { return title_; }
    const QStringList& unclassifiedLines() const { return unclassified_; }
    bool isBusy() const { return busy_; }
    bool analysisFailed() const { return analysisFailed_; }
    bool panelExpanded() const { return panelExpanded_; }
    bool hasRawText() const { return rawText_.has_value(); }
    int countOf(MessageRole role) const;

    ui::Card* fileCard() const { return fileCard_; }
    // None while there is nothing to commit.
    ui::Button* commitButton() const { return commitButton_; }

    // "· " and the line, cut to 80 characters and "…".
    static QString unclassifiedLineText(const QString& line);
    // White space runs made one space, cut to 40 characters and "…".
    static QString reviewText(const QString& content);

Q_SIGNALS:
    // The screen state changed (and the sheet was rebuilt).
    void stateChanged();
    // The ZIP wizard was shown over the sheet.
    void zipWizardOpened(QWidget* wizard);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> parsePicked(QString path);
    QCoro::Task<void> importZip(QString path);
    // Reads the layout of a plain-text log with the model's help and gives the messages to
    // offer; sets the status, the unplaced lines and the failure flag on the way.
    QCoro::Task<QList<ChatMessage>> analyzeRawText(QString raw, QString id);
    // A conversation "确认导入" writes into.
    struct Target {
        QString id;
        QString title;
        bool group = false;
        QStringList members;
    };
    // One conversation, or every conversation of a batch file.
    QList<Target> commitTargets() const;
    void refresh();
    void clearBody();
    QWidget* buildRoleCard();
    QWidget* buildJsonRoleReview();
    QWidget* buildManualAnchorEntry();
    QWidget* buildUnclassifiedBox();
    void setStatus(const QString& status, bool failed = false);

    di::ProviderContainer* container_;
    std::optional<QString> fileName_;
    std::optional<QList<ChatMessage>> messages_;
    std::optional<ParseResult> parseResult_;
    std::optional<QString> conversationId_;
    std::optional<QString> title_;
    std::optional<QString> status_;
    bool statusFailed_ = false;
    bool busy_ = false;
    std::optional<QString> rawText_;
    QStringList unclassified_;
    bool analysisFailed_ = false;
    bool panelExpanded_ = false;

    ui::Card* fileCard_ = nullptr;
    ui::Label* fileLabel_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    ui::Button* commitButton_ = nullptr;
};
