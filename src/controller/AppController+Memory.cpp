// Memory after a finished request (durable facts appended to the learned note) and the tidy of
// a learned note, both through one-shot completions with a small model.

#include "AppController.h"

#include "AppSettings.h"
#include "LLMEngine.h"
#include "MemoryStore.h"
#include "MemoryUpkeep.h"
#include "Prompts.h"
#include "ProviderStream.h"

#include <QPointer>

namespace tv {

QCoro::Task<QString> AppController::llmComplete(Lane lane, QString prompt, QString system, CancelTokenPtr token) {
    const AppSettings current = settings();
    const Backend backend = current.backend(lane);
    const QString model = MemoryUpkeep::smallModel(backend);

    ChatRequest request;
    request.backend = backend;
    request.lane = lane;
    request.model = model;
    request.systemPrompt = system;
    request.messages = {LLMMessage{LLMRole::user, prompt}};
    request.maxTokens = MemoryUpkeep::kMaxTokens;

    QPointer<AppController> self(this);
    std::unique_ptr<ProviderStream> stream = m_engine->stream(request, current);
    CancelToken::Registration stop;
    if (token)
        stop = token->cancels(stream.get());
    const LLMEngine::Completion completion = co_await LLMEngine::collect(stream.get());
    stop.reset();
    if (!self)
        co_return QString();

    if (completion.input > 0 || completion.output > 0)
        recordUsage(backend, model, completion.input, completion.output);
    co_return completion.ok ? completion.text : QString();
}

QCoro::Task<> AppController::autoExtractMemory(QString transcript, Lane lane, CancelTokenPtr token) {
    if (!settings().autoMemory || overBudget())
        co_return;
    // The scope is the one current when the request ended, even if another project opens now.
    const MemoryStore::Project project = m_project.cwd;
    // A project note that is not the user's own is no part of any prompt, this one included.
    const QString existing =
        project ? MemoryStore::getOwnProject(project) + QLatin1Char('\n') + MemoryStore::getOwnProjectLearned(project)
                : MemoryStore::getGlobal() + QLatin1Char('\n') + MemoryStore::getGlobalLearned();
    const QString prompt = Prompts::memoryExtractPrompt(existing.trimmed(), transcript, lang());
    const QString answer = co_await llmComplete(lane, prompt, Prompts::memoryExtract(lang()), token);
    const QStringList items = MemoryUpkeep::learnedItems(answer);
    if (!items.isEmpty())
        MemoryStore::appendLearned(project, items);
}

QCoro::Task<QString> AppController::consolidate(MemoryScope scope) {
    return m_tasks.track([this, scope](CancelTokenPtr token) { return tidy(scope, std::move(token)); });
}

QCoro::Task<QString> AppController::tidy(MemoryScope scope, CancelTokenPtr token) {
    QPointer<AppController> self(this);
    const MemoryStore::Project project = scope == MemoryScope::project ? m_project.cwd : std::nullopt;
    auto read = [scope, project] { return MemoryStore::getStored(scope, project, true); };
    const MemoryStore::Stored before = read();
    const QString asRead = before.text;
    // A note that came with the folder (or was edited outside the application) goes to no model
    // until the user saves it, and a tidy would make its content the user's own.
    if (asRead.trimmed().isEmpty() || !before.own)
        co_return asRead;

    const QString answer =
        (co_await llmComplete(Lane::master, Prompts::tidyPrompt(asRead, lang()), Prompts::tidier(lang()), token))
            .trimmed();
    // Stopped (the window closing): what came back may be cut short, so the note stays.
    if (!self || token->isCancelled() || answer.isEmpty())
        co_return asRead;

    // An extraction may have appended to the note while the model tidied it; its items stay. A
    // note changed outside the application meanwhile is left to the user.
    const MemoryStore::Stored now = read();
    if (!now.own)
        co_return now.text;
    const QString stored = MemoryUpkeep::mergeTidied(asRead, now.text, answer);
    if (scope == MemoryScope::global)
        MemoryStore::setGlobalLearned(stored);
    else
        MemoryStore::setProjectLearned(project, stored);
    co_return stored;
}

} // namespace tv
