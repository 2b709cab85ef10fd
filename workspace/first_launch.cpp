// The first workspace: one sample list in the interface language with four
// sample tasks that teach the basic gestures.
#include <array>
#include <cctype>

#include "tasks/drafts.h"
#include "workspace/workspace.h"

namespace orvel::workspace {
namespace {

struct Sample {
  std::string_view code;
  std::string_view list_name;
  std::array<std::string_view, 4> titles;
  std::string_view details;               // task 2
  std::array<std::string_view, 3> steps;  // task 3, one checklist line each
};

constexpr std::array<Sample, 8> kSamples{{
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

const Sample& sample_for(std::string_view tag) {
  while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.front()))) tag.remove_prefix(1);
  while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.back()))) tag.remove_suffix(1);
  std::string_view primary = tag.substr(0, tag.find_first_of("-.@_"));
  if (primary.size() == 2) {
    std::string code{static_cast<char>(std::tolower(static_cast<unsigned char>(primary[0]))),
                     static_cast<char>(std::tolower(static_cast<unsigned char>(primary[1])))};
    if (code == "no") code = "nb";
    for (const auto& sample : kSamples)
      if (sample.code == code) return sample;
  }
  return kSamples[0];
}

}  // namespace

std::expected<Workspace, std::string> Workspace::with_initial_list(std::string_view zone,
                                                                   std::string_view list_name) {
  if (auto known = workspace::timezone(zone); !known) return std::unexpected(std::move(known.error()));
  Workspace w;
  w.timezone = std::string(zone);
  if (auto ok = w.create_list(list_name, kDefaultColour); !ok) return std::unexpected(std::move(ok.error()));
  return w;
}

std::expected<Workspace, std::string> Workspace::first_launch_localised(std::string_view zone, std::int64_t now,
                                                                        std::string_view language) {
  if (auto ok = millis(now); !ok) return std::unexpected(std::move(ok.error()));
  const Sample& sample = sample_for(language);
  auto w = with_initial_list(zone, sample.list_name);
  if (!w) return w;
  auto due = local_input(now, zone);
  if (!due) return std::unexpected(std::move(due.error()));

  List& list = w->lists.front();
  std::string checklist = std::string(sample.steps[0]) + "\n" + std::string(sample.steps[1]) + "\n" +
                          std::string(sample.steps[2]);
  const std::array<std::string_view, 4> descriptions{"", sample.details, checklist, ""};
  for (std::size_t i = 0; i < 4; ++i) {
    SharedDraft draft;
    draft.id = list.id + "-" + std::to_string(i);
    draft.listId = list.id;
    draft.title = std::string(sample.titles[i]);
    draft.description = std::string(descriptions[i]);
    draft.due = *due;
    draft.repeat = Repeat::none;
    draft.alarm = AlarmMode::on;
    draft.manualDue = draft.manualDescription = draft.manualRepeat = draft.manualAlarm = true;
    Draft fields{draft.title, draft.description, now, std::string(zone), Repeat::none, AlarmMode::on};
    if (auto done = document::publish_draft(list.document, draft, fields, now); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  w->revision += 1;
  return w;
}

}  // namespace orvel::workspace
