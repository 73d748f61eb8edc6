#pragma once

// Every text the system sends to a model: role texts, the prompt of each phase, the identity
// note, memory prompts and transcripts, plus the two tests that read model or user text.
// Pure functions; `lang` is the interface language when the prompt is built.

#include "Types.h"

#include <QString>

#include <optional>

namespace tv::Prompts {

// The transcript handed to memory extraction is cut to this many characters.
inline constexpr qsizetype kTranscriptLimit = 6000;

// Role texts (system prompts).
QString planner(Lang lang);       // collab planning turn, left pane
QString executor(Lang lang);      // collab executing and revising turns, runtime fixes
QString reviewer(Lang lang);      // collab review turns, left pane
QString fileExecutor(Lang lang);  // every writing turn of a pane that connects with a key
QString soloAgent(Lang lang);     // every solo turn
QString memoryExtract(Lang lang); // memory extraction
QString tidier(Lang lang);        // memory tidying

// User prompts of the phases.
QString plan(const QString& goal, Lang lang);
QString execute(const QString& plan, Lang lang);
QString review(const QString& goal, const QString& diff, Lang lang);
QString revise(const QString& feedback, Lang lang);
QString fixIssues(const QString& report, Lang lang);

// The provider named in the identity note.
QString providerName(Backend backend, Lang lang);
// The note that ends every system prompt: which model answers and who provides it.
QString identity(Backend backend, const QString& model, Lang lang);
// [memory preamble + two line feeds] + role + two line feeds + identity note.
QString systemPrompt(const QString& memoryPreamble, const QString& role, const QString& identityNote);
// The prompt of a writing API turn with the project's files appended (Chinese in both languages).
QString withFileContext(const QString& prompt, const QString& projectContext);
// The next prompt of a pane with the additions the user typed while it was busy put first.
QString withAdditions(const QString& additions, const QString& prompt, Lang lang);

// Memory prompts: existing notes are trimmed ("empty" when none), the transcript cut to its
// first kTranscriptLimit characters.
QString memoryExtractPrompt(const QString& existing, const QString& transcript, Lang lang);
QString tidyPrompt(const QString& learned, Lang lang);

// Transcripts handed to memory extraction (Chinese in both languages).
QString passTranscript(const QString& goal, const QString& plan, const QString& review);
QString giveUpTranscript(const QString& goal, const QString& plan, const QString& lastReview);
QString soloTranscript(const QString& message, const QString& answer);

// Whether a review answer passed: its first 20 characters, lower-cased, hold no "❌" and hold
// "✅", "通过" or "pass".
bool verdictPass(const QString& answer);

// The fact of a remember request ("记住：…", "remember: …"), or nothing.
std::optional<QString> rememberFact(const QString& message);

} // namespace tv::Prompts
