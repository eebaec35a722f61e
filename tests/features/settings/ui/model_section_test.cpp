/*
 * Exercises the settings section that chooses the default model, using the real widget, its list
 * dialog and the settings repository. A catalogue comes either from a provider override or from a
 * local HTTP server, and it is in place before the section is built, because building waits for
 * the load to end. A pick then travels from the dialog through the field to the section, which
 * stores it and shows a toast. Closing the list and storing the model are separate events, so the
 * tests wait for each one they depend on.
 */
#include "settings_screen_fixture.h"

#include "ai/ai_message.h"
#include "ai/ai_provider.h"
#include "ai/ai_request_options.h"
#include "ai/model_catalog.h"
#include "features/settings/ui/model_picker_dialog.h"
#include "features/settings/ui/model_picker_field.h"
#include "features/settings/ui/model_section.h"
#include "ui/label.h"
#include "ui/linear_progress.h"
#include "ui/text_field.h"

#include <QAbstractButton>
#include <QSignalSpy>

namespace {

using namespace std::chrono_literals;

// Two ids contain "qwen" in different case, which lets the filter test tell case folding from
// exact matching. The first entry is the one whose name differs from its id.
QList<ModelInfo> someModels()
{
    return {
        { QStringLiteral("deepseek-flash"), QStringLiteral("Flash"), 1000000 },
        { QStringLiteral("Qwen/Qwen3-32B"), QStringLiteral("Qwen/Qwen3-32B"), 128000 },
        { QStringLiteral("qwen-long"), QStringLiteral("qwen-long"), 1500000 },
        { QStringLiteral("glm-4"), QStringLiteral("glm-4"), 64000 },
    };
}

QStringList rowIds(ModelPickerDialog* dialog)
{
    // Relies on each row carrying its model id as object name, so results compare directly with
    // lists of ids in row order.
    QStringList ids;
    for (QWidget* row : dialog->rows())
        ids << row->objectName();
    return ids;
}

class ModelSectionTest : public SettingsScreenTest {
protected:
    // The catalogue the section shows, without asking a service.
    void offer(QList<ModelInfo> models)
    {
        // The override's lambda holds its own shared pointer, so the list lives as long as the
        // lambda does. A second offer would replace the fixture's pointer without changing a list
        // already handed out.
        catalogue = std::make_shared<QList<ModelInfo>>(std::move(models));
        container->overrideProvider(
            modelCatalogProvider, [c = catalogue](di::Ref) -> QCoro::Task<QList<ModelInfo>> {
                // Copied so that whoever awaits the task gets a separate list and the shared one
                // is intact for the next read.
                QList<ModelInfo> list = *c;
                co_return list;
            });
    }

    ModelSection* makeSection()
    {
        QWidget* page = makePage();
        auto* section = new ModelSection(container.get());
        page->layout()->addWidget(section);
        // The cast is unchecked and relies on makePage giving the page a QVBoxLayout. The stretch
        // takes the spare height below the section.
        static_cast<QVBoxLayout*>(page->layout())->addStretch(1);
        // Loading is asynchronous, so the event loop has to run before the widgets can be checked.
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(waitUntil([section] { return section->isLoaded(); }));
        return section;
    }

    ModelPickerDialog* openList(ModelSection* section)
    {
        // Callers check the result for null before they use the dialog.
        section->field()->button()->click();
        return topDialog<ModelPickerDialog>();
    }

    // Picks `id` in the open list and waits until the section has stored it (or not).
    void pick(ModelSection* section, ModelPickerDialog* dialog, const QString& id)
    {
        // The spy exists before the choice is made, so a signal sent from inside choose is counted
        // too. A failing ASSERT below leaves this helper but not the calling test.
        QSignalSpy closed(section->field(), &ModelPickerField::listClosed);
        dialog->choose(id);
        ASSERT_TRUE(waitUntil([&] { return closed.count() > 0; }));
    }

    std::shared_ptr<QList<ModelInfo>> catalogue;
};

TEST(ModelPickerFilter, KeepsOrderIgnoresCaseAndBlanksAroundTheQuery)
{
    const QList<ModelInfo> models = someModels();
    struct Case {
        QString search;
        QStringList ids;
    };
    // Blanks around the query are dropped and those inside an id are not at issue: "  long "
    // becomes "long" and leaves qwen-long, while three blanks become an empty query and leave all
    // four. A query without a match, such as "gpt", gives an empty list and not the full one.
    const QList<Case> cases {
        { QString(), { "deepseek-flash", "Qwen/Qwen3-32B", "qwen-long", "glm-4" } },
        { QStringLiteral("   "), { "deepseek-flash", "Qwen/Qwen3-32B", "qwen-long", "glm-4" } },
        { QStringLiteral("QWEN"), { "Qwen/Qwen3-32B", "qwen-long" } },
        { QStringLiteral("  long "), { "qwen-long" } },
        { QStringLiteral("gpt"), {} },
    };
    for (const Case& c : cases) {
        QStringList ids;
        for (const ModelInfo& model : ModelPickerDialog::filter(models, c.search))
            ids << model.id;
        EXPECT_EQ(ids, c.ids) << c.search.toStdString();
    }
}

TEST_F(ModelSectionTest, ShowsTheStoredModelAndItsWindow)
{
    offer(someModels());
    // Stored before the section is built, so that its first load already finds this model.
    await(repository()->setGlobalModel(QStringLiteral("qwen-long")));
    ModelSection* section = makeSection();
    // isVisibleTo asks whether the widget would show if the section did, so the result does not
    // depend on the window being on screen.
    EXPECT_FALSE(section->progress()->isVisibleTo(section));
    EXPECT_TRUE(section->field()->isVisibleTo(section));
    EXPECT_EQ(section->field()->selectedId(), QStringLiteral("qwen-long"));
    EXPECT_EQ(section->field()->valueLabel()->text(), "qwen-long");
    // The window label is computed with the catalogue's own functions, so this checks the wording
    // and the model it refers to, not a particular number.
    EXPECT_EQ(section->hint()->text(),
        QStringLiteral("列表中带窗口值的是已识别模型；未识别的按 128K 保守处理。当前模型窗口 ")
            + ModelCatalog::contextLimitLabel(ModelCatalog::windowFor(QStringLiteral("qwen-long")))
            + QStringLiteral("，单会话设置里可单独覆盖。"));
}

TEST_F(ModelSectionTest, AnUnlistedDefaultIsMarkedAndAnyPickReplacesIt)
{
    offer(someModels());
    await(repository()->setGlobalModel(QStringLiteral("old-model")));
    ModelSection* section = makeSection();
    // "old-model" is not among the four offered, so no id counts as selected, yet the label still
    // names the stored value.
    EXPECT_FALSE(section->field()->selectedId().has_value());
    EXPECT_EQ(section->field()->valueLabel()->text(), QStringLiteral("old-model（未识别，将按默认使用）"));

    ModelPickerDialog* dialog = openList(section);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), "选择模型");
    EXPECT_EQ(rowIds(dialog).size(), 4);
    pick(section, dialog, QStringLiteral("glm-4"));
    // The list closes independently of the store, so the repository and then the field are polled
    // until both show the new model.
    ASSERT_TRUE(waitUntil([&] { return repository()->globalModel() == "glm-4"; }));
    ASSERT_TRUE(waitUntil([&] { return section->field()->selectedId() == QStringLiteral("glm-4"); }));
    EXPECT_EQ(toast(),
        QStringLiteral(
            "默认模型已切换为 glm-4。注意：换模型后前几次对话会消耗较多余额（上下文缓存要重建），请留意 "
            "token 用量。"));
}

TEST_F(ModelSectionTest, ThePickedModelCarriesTheNextRequest)
{
    // The official service, answered by the local server: its model list adds one model.
    configure(QStringLiteral("sk-test"));
    server.setStanding(QStringLiteral("/models"),
        LocalAiResponse::json(
            Json::parse(R"({"object":"list","data":[{"id":"deepseek-flash"},{"id":"deepseek-x"}]})")));
    server.setStanding(
        QStringLiteral("/chat/completions"), LocalAiResponse::json(LocalAiServer::completion("好")));
    ModelSection* section = makeSection();
    // This test stores no model beforehand, so the selection seen here is the default.
    EXPECT_EQ(section->field()->selectedId(), QStringLiteral("deepseek-flash"));

    ModelPickerDialog* dialog = openList(section);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(rowIds(dialog).contains("deepseek-x"));
    // Watched from before the pick, since selectFinished may come before or after the list has
    // closed.
    QSignalSpy selected(section, &ModelSection::selectFinished);
    pick(section, dialog, QStringLiteral("deepseek-x"));
    ASSERT_TRUE(waitUntil([&] { return selected.count() > 0; }));
    EXPECT_EQ(repository()->globalModel(), "deepseek-x");

    std::shared_ptr<AiProvider> client = await(container->readAsync(aiProviderProvider));
    // Forgets the requests made so far, so the count of one below covers this message alone.
    server.clearRequests();
    // The test names no model here, so the one in the request body has to come from the stored
    // choice.
    await(client->sendMessage(
        { AiMessage { QStringLiteral("user"), QStringLiteral("在吗") } }, AiRequestOptions {}));
    const QList<LocalAiRequest> sent = server.requestsTo(QStringLiteral("/chat/completions"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().json().at("model").get<std::string>(), "deepseek-x");
}

TEST_F(ModelSectionTest, ChoosingTheSelectedModelAgainStoresNothing)
{
    offer(someModels());
    await(repository()->setGlobalModel(QStringLiteral("glm-4")));
    ModelSection* section = makeSection();
    int dropped = 0;
    // Registered after the set-up has stored glm-4, so what is counted comes from the pick and not
    // from that first write.
    container->onInvalidated(globalModelProvider, section, [&](const QString&) { ++dropped; });
    ModelPickerDialog* dialog = openList(section);
    ASSERT_NE(dialog, nullptr);
    pick(section, dialog, QStringLiteral("glm-4"));
    // Nothing happening cannot be waited for, so events run for 20 ms to let a late write or toast
    // show itself.
    pumpEvents(20ms);
    EXPECT_EQ(dropped, 0);
    EXPECT_TRUE(toast().isEmpty());
}

TEST_F(ModelSectionTest, TheListFiltersAsTheUserTypesAndStartsEmptyEachTime)
{
    offer(someModels());
    ModelSection* section = makeSection();
    ModelPickerDialog* dialog = openList(section);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->searchField()->text().isEmpty());
    EXPECT_FALSE(dialog->emptyLabel()->isVisibleTo(dialog));
    dialog->searchField()->setText(QStringLiteral("Qwen"));
    EXPECT_EQ(rowIds(dialog), (QStringList { "Qwen/Qwen3-32B", "qwen-long" }));
    dialog->searchField()->setText(QStringLiteral("nothing-like-it"));
    EXPECT_TRUE(rowIds(dialog).isEmpty());
    EXPECT_TRUE(dialog->emptyLabel()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->emptyLabel()->text(), "没有匹配的模型");

    QSignalSpy closed(section->field(), &ModelPickerField::listClosed);
    // Closing by rejection must leave the repository at its default model, although the search
    // text had changed the rows.
    dialog->finish(ui::ModalLayer::Rejected);
    ASSERT_TRUE(waitUntil([&] { return closed.count() > 0; }));
    EXPECT_EQ(repository()->globalModel(), SettingsRepository::defaultModelId());

    ModelPickerDialog* again = openList(section);
    ASSERT_NE(again, nullptr);
    // The previous search ended on a text without matches, so an empty field and four rows prove
    // that it was not carried over.
    EXPECT_TRUE(again->searchField()->text().isEmpty());
    EXPECT_EQ(rowIds(again).size(), 4);
    grabToPng(app ? static_cast<QWidget*>(app.get()) : root.get(), QStringLiteral("model_picker_light"));
}

TEST_F(ModelSectionTest, AListThatCannotBeBuiltIsShownInsteadOfTheField)
{
    container->overrideProvider(modelCatalogProvider, [](di::Ref) -> QCoro::Task<QList<ModelInfo>> {
        // The co_return after the throw is unreachable but makes the lambda a coroutine. Without
        // it the exception would leave the call itself instead of being delivered to whoever
        // awaits the task.
        throw std::runtime_error("服务无响应");
        co_return QList<ModelInfo> {};
    });
    ModelSection* section = makeSection();
    EXPECT_FALSE(section->field()->isVisibleTo(section));
    EXPECT_TRUE(section->errorLabel()->isVisibleTo(section));
    EXPECT_EQ(section->errorLabel()->text(), QStringLiteral("获取模型列表失败：服务无响应"));
}

} // namespace
