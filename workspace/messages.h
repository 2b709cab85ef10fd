// Sentences of the workspace: its file, records, upgrade, task order and
// first launch.
#ifndef ORVEL_WORKSPACE_MESSAGES_H_
#define ORVEL_WORKSPACE_MESSAGES_H_

#include <array>
#include <string_view>

namespace orvel::workspace::messages {

// Returned by `migrate` when an `escalate` flag appears outside version 2, beside an `alarm` key,
// or with a value that is not a boolean.
inline constexpr std::string_view kMixedAlarm =
    "Mixed alarm and escalation fields in task history need recovery before upgrading.";
// The answer of `migrate` to an alarm that is not text or is none of `strong`, `regular`, `on` and
// `off`.
inline constexpr std::string_view kInvalidAlarm = "The saved reminder choice is invalid.";
// Concerns only the kind of value: `migrate` returns it when `native_grants` is not an array, and
// does not look at the entries of one that is.
inline constexpr std::string_view kInvalidPlan = "The saved reminder plan is invalid.";
// This sentence and the three after it name separate faults of a task order: its size, a bad
// identity, a repeated task and a list that is not there. A check that returns one of them has to
// pick the matching one, as the text is all that tells them apart.
inline constexpr std::string_view kOrderTooLarge = "The task order exceeds the workspace limit.";
inline constexpr std::string_view kOrderIdentity = "The task order contains an invalid task identity.";
inline constexpr std::string_view kOrderTwice = "A task appears twice in this order.";
inline constexpr std::string_view kOrderMissingList = "A saved task order refers to a missing list.";
inline constexpr std::string_view kListGone = "This list no longer exists.";
// Promises that the order is unchanged, so it fits only a change refused before any task has
// moved.
inline constexpr std::string_view kTaskGone = "A selected task no longer exists. The order was not changed.";
inline constexpr std::string_view kTaskViewInvalid = "Invalid task view.";
inline constexpr std::string_view kRecentTooMany = "The saved recent entry lists exceed the workspace limit.";
inline constexpr std::string_view kRecentDuplicate = "The saved recent entry lists contain a duplicate.";
inline constexpr std::string_view kDuplicateList = "The workspace contains a duplicate list.";
inline constexpr std::string_view kActiveMissing = "The active list is missing.";
inline constexpr std::string_view kReceiptsInvalid = "The saved transcript receipts are invalid.";
// One sentence for two faults, too much history and a reference to a missing list, so the text
// alone does not say which was found.
inline constexpr std::string_view kTaskHistoryInvalid =
    "The saved task history exceeds the workspace limits or refers to a missing list.";
inline constexpr std::string_view kMoveHistoryInvalid = "The saved task move history is invalid.";
inline constexpr std::string_view kListHistoryInvalid = "The saved list deletion history is invalid.";
// The five `kRemoved` sentences each name the part of a removed list at fault: its size,
// positions, archive, selected draft or receipts.
inline constexpr std::string_view kRemovedLimits = "The saved removed list exceeds the workspace limits.";
inline constexpr std::string_view kRemovedPositions = "The saved removed list has invalid task positions.";
inline constexpr std::string_view kRemovedArchive = "The saved removed list has an invalid task archive.";
inline constexpr std::string_view kRemovedDraft = "The saved removed list has an invalid selected draft.";
inline constexpr std::string_view kRemovedReceipts = "The saved removed list has invalid transcript receipts.";
inline constexpr std::string_view kReplacementNoIdentity = "The replacement list has no identity.";
inline constexpr std::string_view kReplacementNotPristine = "The saved replacement list is not pristine.";
inline constexpr std::string_view kArchiveTooLarge = "The task archive exceeds the workspace limit.";
// Covers both a malformed identity and one that occurs twice; the order sentences above keep these
// two apart.
inline constexpr std::string_view kArchiveIdentity = "The task archive contains an invalid or duplicate identity.";
inline constexpr std::string_view kArchiveListLimit = "A list's task archive exceeds its identity limit.";
inline constexpr std::string_view kArchiveTime = "The task archive contains an invalid completion time.";
inline constexpr std::string_view kInvalidDate = "The date is invalid.";
// The number is written into the sentence, so raising the limit elsewhere leaves this text saying
// 32 until it is edited too.
inline constexpr std::string_view kListLimit = "This device has reached its 32-list limit.";
inline constexpr std::string_view kGrantsTooMany = "The saved reminder plan is too large.";
inline constexpr std::string_view kDocumentTooLarge = "The saved document is too large.";
inline constexpr std::string_view kNotBase64 = "The saved document is not valid base64.";
inline constexpr std::string_view kColourMissing = "The saved list colour is missing.";
inline constexpr std::string_view kColourInDocument = "List colours must be stored in their shared document.";
inline constexpr std::string_view kNoListIdentity = "The saved document has no list identity.";
inline constexpr std::string_view kOtherListIdentity = "The saved document has a different list identity.";
inline constexpr std::string_view kTooLarge = "The saved workspace is too large. Keep it for recovery.";
// Tells the user that the file is still in place, so it must not be returned once a new file has
// been written over it. The same holds for the upgrade sentence below.
inline constexpr std::string_view kUnreadable = "The saved workspace could not be read. It has not been replaced.";
inline constexpr std::string_view kNotUpgraded =
    "The saved workspace could not be upgraded. It has not been replaced.";
inline constexpr std::string_view kWrongVersion = "The saved workspace is invalid or needs a different app version.";
inline constexpr std::string_view kNotSerialised = "The workspace could not be serialised.";
// The second half holds only while the previous save is intact, so this belongs to a refusal made
// before the file is replaced.
inline constexpr std::string_view kStorageLimit =
    "The workspace has reached its storage limit. Your last saved state is unchanged.";
inline constexpr std::string_view kUnknownZone = "Choose a recognised IANA timezone.";


// The first workspace's sample list and tasks in each interface language.
struct Sample {
  // Two lowercase letters: `sample_for` lowers the language tag before comparing, so a code in
  // capitals would not match.
  std::string_view code;
  std::string_view list_name;
  // Position decides the task: index 0 becomes the id ending in `-0`, and indexes 1 and 2 receive
  // `details` and `steps` as their descriptions. A translation must keep this order, or a text
  // lands under the wrong title.
  std::array<std::string_view, 4> titles;
  std::string_view details;               // task 2
  // Each line carries its own checkbox marker, since `first_launch_localised` adds nothing but a
  // line break between them.
  std::array<std::string_view, 3> steps;  // task 3, one checklist line each
};

// The first entry serves every language without a sample of its own, so English has to stay first.
// The array size is spelled out: another language needs the 8 raised too, or the code does not
// compile, while a size too large leaves an entry with an empty code that no tag matches.
// Norwegian is found under `nb`, as `no` is rewritten to it before the search.
inline constexpr std::array<Sample, 8> kSamples{{
    {"en", "My list",
     {"Click the circle to complete a task", "Double-click a task to see its details", "Try a task with subtasks",
      "Open Settings to find shortcuts, lists, and device connections."},
     "Add notes, reminders, or a repeat schedule when you need them.",
     {"- [ ] Add a task with the + button", "- [ ] Try dictation with the microphone button",
      "- [ ] Complete these subtasks when you are ready"}},
    {"fr", "Ma liste",
     {"Cliquez sur le cercle pour terminer une tâche", "Double-cliquez sur une tâche pour voir ses détails",
      "Essayez une tâche avec des sous-tâches",
      "Ouvrez les paramètres pour trouver les raccourcis, les listes et les connexions d'appareils."},
     "Ajoutez des notes, des rappels ou une répétition selon vos besoins.",
     {"- [ ] Ajouter une tâche avec le bouton +", "- [ ] Essayer la dictée avec le bouton du microphone",
      "- [ ] Terminer ces sous-tâches quand vous le souhaitez"}},
    {"es", "Mi lista",
     {"Haz clic en el círculo para completar una tarea", "Haz doble clic en una tarea para ver sus detalles",
      "Prueba una tarea con subtareas", "Abre Ajustes para encontrar atajos, listas y conexiones de dispositivos."},
     "Añade notas, recordatorios o una programación de repetición cuando los necesites.",
     {"- [ ] Añade una tarea con el botón +", "- [ ] Prueba el dictado con el botón del micrófono",
      "- [ ] Completa estas subtareas cuando quieras"}},
    {"ar", "قائمتي",
     {"انقر على الدائرة لإكمال مهمة", "انقر نقرًا مزدوجًا على مهمة لرؤية تفاصيلها", "جرّب مهمة تتضمن مهام فرعية",
      "افتح الإعدادات للوصول إلى الاختصارات والقوائم واتصالات الأجهزة."},
     "أضف ملاحظات أو تذكيرات أو جدول تكرار عندما تحتاج إليها.",
     {"- [ ] إضافة مهمة بزر +", "- [ ] تجربة الإملاء بزر الميكروفون",
      "- [ ] إكمال هذه المهام الفرعية عندما تكون مستعدًا"}},
    {"nb", "Min liste",
     {"Klikk på sirkelen for å fullføre en oppgave", "Dobbeltklikk på en oppgave for å se detaljene",
      "Prøv en oppgave med deloppgaver", "Åpne Innstillinger for å finne hurtigtaster, lister og enhetstilkoblinger."},
     "Legg til notater, påminnelser eller en gjentakelsesplan når du trenger det.",
     {"- [ ] Legg til en oppgave med +-knappen", "- [ ] Prøv diktering med mikrofonknappen",
      "- [ ] Fullfør disse deloppgavene når du er klar"}},
    {"de", "Meine Liste",
     {"Klicke auf den Kreis, um eine Aufgabe zu erledigen", "Klicke doppelt auf eine Aufgabe, um ihre Details zu sehen",
      "Probiere eine Aufgabe mit Teilaufgaben aus",
      "Öffne die Einstellungen für Tastenkürzel, Listen und Geräteverbindungen."},
     "Füge bei Bedarf Notizen, Erinnerungen oder einen Wiederholungsplan hinzu.",
     {"- [ ] Füge eine Aufgabe mit der Schaltfläche + hinzu", "- [ ] Probiere das Diktieren mit der Mikrofontaste aus",
      "- [ ] Erledige diese Teilaufgaben, wenn du bereit bist"}},
    {"nl", "Mijn lijst",
     {"Klik op de cirkel om een taak te voltooien", "Dubbelklik op een taak om de details te zien",
      "Probeer een taak met subtaken", "Open Instellingen voor sneltoetsen, lijsten en apparaatverbindingen."},
     "Voeg notities, herinneringen of een herhaalschema toe wanneer je ze nodig hebt.",
     {"- [ ] Voeg een taak toe met de knop +", "- [ ] Probeer de dicteerfunctie met de microfoonknop",
      "- [ ] Voltooi deze subtaken als je klaar bent"}},
    {"zh", "我的清单",
     {"点击圆圈以完成任务", "双击任务以查看详情", "试试带有子任务的任务", "打开设置，即可找到快捷键、清单和设备连接。"},
     "需要时，可以添加备注、提醒或重复计划。",
     {"- [ ] 使用 + 按钮添加任务", "- [ ] 使用麦克风按钮试试听写", "- [ ] 准备好后完成这些子任务"}},
}};

}  // namespace orvel::workspace::messages

#endif  // ORVEL_WORKSPACE_MESSAGES_H_
