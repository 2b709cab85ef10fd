// Every sentence the desktop program's start-up, instance and link layers can
// answer, in one place. Each is shown to the person as it is.
#pragma once

#include <array>
#include <string_view>

#include "base/messages.h"
#include "records/messages.h"

namespace orvel::desktop::messages {

// Command line.
inline constexpr std::string_view usage =
    "Use orvel-desktop [--add TEXT | --quick-add | --url URL | --export FILE | --import FILE | --background | "
    "--quit].";
inline constexpr std::string_view argument_encoding = "Command-line arguments must be valid UTF-8.";
// Ends in a space, so a sentence can follow directly. set_aside and locale::select open their log
// lines with it.
inline constexpr std::string_view failure_prefix = "Orvel: ";
inline constexpr std::string_view no_window = "This build of Orvel has no application window yet.";

// Links and activations.
inline constexpr std::string_view link_refused = "Open the link from Orvel, or ask the sender to send it again.";
inline constexpr std::string_view link_invalid = "The link is invalid.";
inline constexpr std::string_view link_outside =
    "Only HTTPS links and the fixed local development server can be opened outside Orvel.";
// The limit is written out in the text and not taken from a constant, so a change of the limit has
// to be made here by hand as well.
inline constexpr std::string_view task_text =
    "Enter task text of at most 16,384 bytes, without control characters.";
inline constexpr std::string_view list_id = "The list identifier is invalid.";
inline constexpr std::string_view invitation = "The invitation address is invalid.";
inline constexpr std::string_view notification_list = "The notification list identifier is invalid.";
inline constexpr std::string_view notification_task = "The notification task identifier is invalid.";

// Workspace path and private folders.
inline constexpr std::string_view current_directory = "The current directory is unavailable.";
// What state_path answers when XDG_DATA_HOME is not absolute and neither HOME nor the password
// entry gives an absolute home folder.
inline constexpr std::string_view data_directory = "The application data directory is unavailable.";
// (The private folder sentences are the state layer's.)

// Single-instance claim.
inline constexpr std::string_view parent_directory = "The workspace path needs a parent directory.";
// claim uses this for two faults, an unsafe lock file and an unavailable one, so the sentence
// alone does not tell them apart.
inline constexpr std::string_view lock_unavailable = "The application lock is unavailable.";
// For an attempt to lock that itself went wrong. A lock held by another instance is no error and
// gets no sentence: claim then answers an empty optional.
inline constexpr std::string_view lock_failed = "The application lock could not be acquired.";

// Activation queue.
inline constexpr std::string_view queue_unavailable = "The activation queue is unavailable.";
// Answered by enqueue once it has counted 256 files ending in ".json"; the new activation is then
// not written.
inline constexpr std::string_view queue_full =
    "The task-entry queue is full. Open Orvel to process its pending entries.";
// A noun phrase, not a sentence: enqueue hands it to the state layer as the name of what is being
// written. Keep it in lower case and without a full stop.
inline constexpr std::string_view queue_file_kind = "a task-entry file";
// enqueue's answer when the text it has just produced does not read back as a queue entry. No file
// has been written at that point.
inline constexpr std::string_view activation_encoding = "The activation could not be encoded.";
// The queue folder exists but could not be opened. A folder that is missing counts as an empty
// queue and does not lead here.
inline constexpr std::string_view queue_unreadable = "The task-entry queue could not be read.";
// Serves two outcomes. As an error, for a failed listing or a passing shortage, it ends the pass
// and the files stay queued; as a refusal, for a lasting read failure, it marks one file to be set
// aside.
inline constexpr std::string_view queue_file_unreadable = "A task-entry file could not be read.";
// For a listed file whose status cannot be read for a reason other than its having gone. It ends
// the pass and does not refuse the file.
inline constexpr std::string_view queue_file_unavailable = "A task-entry file is unavailable.";
// For an entry with a queue file's name that is not a regular file, such as a link or a folder.
// pending notices this before reading, and read_file answers the same if the entry was swapped
// after that look.
inline constexpr std::string_view queue_unsafe =
    "The task-entry queue contains an unsafe file. It has not been opened.";
// Meant for a file of 66560 bytes or more. "Kept" holds because a refused file is moved to the
// "rejected" folder and not deleted.
inline constexpr std::string_view queue_file_large = "A task-entry file is too large. It has been kept for recovery.";
// For bytes that read_queued turns down. An entry that reads well but fails its activation's check
// carries that check's own sentence instead.
inline constexpr std::string_view queue_file_invalid = "A task-entry file is invalid. It has been kept for recovery.";
// "{sentence} It was moved to {path}."
inline constexpr std::string_view set_aside_to = " It was moved to ";
// The move failed for a reason other than a taken name, or the name and its numbered variants up
// to 1000 were all taken. The file is then still in the queue.
inline constexpr std::string_view set_aside_failed = "A refused task-entry file could not be moved out of the queue.";


// Interface language.
inline constexpr std::string_view invalid_command = base::messages::kInvalidCommand;
// locale::select answers this when the saved language cannot be removed. A failed write is
// answered with the state layer's own error instead.
inline constexpr std::string_view preferences_unavailable = "Desktop preferences are unavailable.";
// A phrase for the state layer to name the file by, as queue_file_kind is; not a sentence of its
// own.
inline constexpr std::string_view language_file_kind = "the interface language";
// Printed to standard error by locale::select and not returned as an error: the language still
// changes in the running program, it is just not saved.
inline constexpr std::string_view language_file_unsafe =
    "The saved interface language is not a regular file. It has been left as it is.";

}  // namespace orvel::desktop::messages

namespace orvel::locale {

// One language's row. The rows below are filled by position, without field names, so a field
// added, moved or removed here needs the same change at the same place in each of the eight rows.
// As the fields all have one type, two swapped texts still compile and merely show up in the wrong
// place, and a text left out at the end becomes an empty one.
struct Catalogue {
  // Compared exactly, including case, when a choice is saved or read back, and also written to
  // ORVEL_LOCALE. Changing a tag makes files saved with the old one count as no choice.
  std::string_view tag;  // canonical language tag
  // Must be two lower-case letters, since match lowers its candidate and turns down other lengths.
  // It can differ from the tag: "zh-TW" is cut to "zh" and so finds the "zh-Hans" row.
  std::string_view subtag;  // the primary subtag it is matched by
  // A complete title: each row already carries "· Orvel" after the window's own name, and
  // panel_title does the same.
  std::string_view quick_entry_title;
  std::string_view panel_title;
  // Names Orvel in each row, so that it can be understood on its own, away from the program's
  // windows.
  std::string_view shortcut_description;
  std::string_view reminders_enabled_summary;
  // Adds the condition that its summary leaves out: reminders appear while the program is running.
  std::string_view reminders_enabled_body;
  std::string_view clipboard_label;
  // Option names such as --add stay as they are in each language, because they have to match what
  // is typed on the command line; only the words around them are translated.
  std::string_view help_line;
  // Kept to a word or two in each row, as are reminder_complete and reminder_later.
  std::string_view reminder_open;
  std::string_view reminder_complete;
  std::string_view reminder_later;
  // The English row takes this text from the constant messages::reminder_body while the other rows
  // spell theirs out, so a change to the English wording belongs at that constant.
  std::string_view reminder_body;
  // The fourth line of the help text.
  std::string_view transfer_help_line;
  // The desktop entry's translated keys.
  std::string_view entry_generic_name;
  // A single line without a closing full stop in each row; a value in a desktop entry cannot run
  // over a line break.
  std::string_view entry_comment;
  std::string_view entry_keywords;  // each ended by ";"
  // Names something to do, "Add a Task", where entry_generic_name says what the program is, "Task
  // List".
  std::string_view entry_quick_add;
  // The fifth line of the help text.
  std::string_view background_help_line;
  // Told once, the first time closing the window leaves the program running.
  std::string_view background_summary;
  // Tells the person how to quit, and so quotes the key and the label of the control in Settings.
  // If either changes, each row has to follow; the German one, for instance, writes the key as
  // "Strg+Q".
  std::string_view background_body;
  // Just the verb, without the program's name that background_body quotes in "Quit Orvel". It
  // closes each row, so a field added after it can go at the end of the rows without shifting the
  // texts before it.
  std::string_view entry_quit;
};

// en-GB, fr, es, ar, nb, de, nl, zh-Hans: the order of matching.

// Texts as the person sees them in each language; never translated at run
// time.
inline constexpr std::array<Catalogue, 8> CATALOGUES = {
    Catalogue{
        "en-GB",
        "en",
        "Quick entry · Orvel",
        "Settings and lists · Orvel",
        "Open Orvel quick entry",
        "Orvel reminders enabled",
        "Orvel can show reminders while the application is running.",
        "Text to copy",
        "--add publishes a trusted CLI entry. Incoming URLs open a draft or invitation for review.",
        "Open",
        "Complete",
        "Later",
        messages::reminder_body,
        "--export FILE writes every list to FILE (.ics, .csv or a .json backup); --import FILE shows what FILE holds and adds its tasks.",
        "Task List",
        "Keep your tasks and get reminded when they are due",
        "tasks;todo;reminders;lists;",
        "Add a Task",
        "--background starts Orvel for its reminders without a window; --quit ends the running Orvel.",
        "Orvel keeps running for your reminders",
        "To quit, open Orvel and press Ctrl+Q, or choose Quit Orvel in Settings.",
        "Quit",
    },
    Catalogue{
        "fr",
        "fr",
        "Saisie rapide · Orvel",
        "Réglages et listes · Orvel",
        "Ouvrir la saisie rapide de Orvel",
        "Rappels Orvel activés",
        "Orvel peut afficher des rappels lorsque l’application est ouverte.",
        "Texte à copier",
        "--add publie une saisie provenant d’une ligne de commande fiable. Les URL reçues ouvrent un brouillon ou une invitation à vérifier.",
        "Ouvrir",
        "Terminer",
        "Plus tard",
        "À votre rythme.",
        "--export FICHIER écrit toutes les listes dans FICHIER (.ics, .csv ou une sauvegarde .json) ; --import FICHIER montre ce que contient FICHIER et ajoute ses tâches.",
        "Liste de tâches",
        "Gardez vos tâches et recevez un rappel à leur échéance",
        "tâches;à faire;rappels;listes;",
        "Ajouter une tâche",
        "--background démarre Orvel pour ses rappels, sans fenêtre ; --quit arrête l’Orvel en cours d’exécution.",
        "Orvel reste actif pour vos rappels",
        "Pour quitter, ouvrez Orvel et appuyez sur Ctrl+Q, ou choisissez Quitter Orvel dans les Réglages.",
        "Quitter",
    },
    Catalogue{
        "es",
        "es",
        "Entrada rápida · Orvel",
        "Ajustes y listas · Orvel",
        "Abrir la entrada rápida de Orvel",
        "Recordatorios de Orvel activados",
        "Orvel puede mostrar recordatorios mientras la aplicación está abierta.",
        "Texto para copiar",
        "--add publica una entrada de confianza desde la línea de comandos. Las URL recibidas abren un borrador o una invitación para revisar.",
        "Abrir",
        "Completar",
        "Más tarde",
        "Aquí, cuando quieras.",
        "--export ARCHIVO escribe todas las listas en ARCHIVO (.ics, .csv o una copia de seguridad .json); --import ARCHIVO muestra lo que contiene ARCHIVO y añade sus tareas.",
        "Lista de tareas",
        "Guarda tus tareas y recibe avisos cuando venzan",
        "tareas;pendientes;recordatorios;listas;",
        "Añadir una tarea",
        "--background inicia Orvel para sus recordatorios, sin ventana; --quit cierra el Orvel que está en ejecución.",
        "Orvel sigue en marcha para tus recordatorios",
        "Para salir, abre Orvel y pulsa Ctrl+Q, o elige Salir de Orvel en Ajustes.",
        "Salir",
    },
    Catalogue{
        "ar",
        "ar",
        "إدخال سريع · Orvel",
        "الإعدادات والقوائم · Orvel",
        "فتح الإدخال السريع في Orvel",
        "تم تفعيل تذكيرات Orvel",
        "يمكن لـ Orvel عرض التذكيرات أثناء تشغيل التطبيق.",
        "النص المراد نسخه",
        "ينشر --add إدخالًا موثوقًا من سطر الأوامر. تفتح الروابط الواردة مسودة أو دعوة للمراجعة.",
        "فتح",
        "إكمال",
        "لاحقًا",
        "هنا عندما تكون مستعدًا.",
        "يكتب --export FILE كل القوائم في FILE (.ics أو .csv أو نسخة احتياطية .json)؛ ويعرض --import FILE ما يحويه FILE ثم يضيف مهامه.",
        "قائمة المهام",
        "احتفظ بمهامك واحصل على تذكير عند حلول موعدها",
        "مهام;قائمة مهام;تذكيرات;قوائم;",
        "إضافة مهمة",
        "يبدأ --background تطبيق Orvel لتذكيراته من دون نافذة؛ وينهي --quit تطبيق Orvel قيد التشغيل.",
        "يبقى Orvel قيد التشغيل من أجل تذكيراتك",
        "للخروج، افتح Orvel واضغط Ctrl+Q، أو اختر «إنهاء Orvel» في الإعدادات.",
        "إنهاء",
    },
    Catalogue{
        "nb",
        "nb",
        "Hurtigregistrering · Orvel",
        "Innstillinger og lister · Orvel",
        "Åpne hurtigregistrering i Orvel",
        "Orvel-påminnelser er slått på",
        "Orvel kan vise påminnelser mens appen kjører.",
        "Tekst som skal kopieres",
        "--add publiserer en betrodd oppføring fra kommandolinjen. Innkommende URL-er åpner et utkast eller en invitasjon for gjennomgang.",
        "Åpne",
        "Fullfør",
        "Senere",
        "Her når du er klar.",
        "--export FIL skriver alle listene til FIL (.ics, .csv eller en .json-sikkerhetskopi); --import FIL viser hva FIL inneholder og legger til oppgavene.",
        "Oppgaveliste",
        "Hold styr på oppgavene dine og få påminnelse når de forfaller",
        "oppgaver;gjøremål;påminnelser;lister;",
        "Legg til en oppgave",
        "--background starter Orvel for påminnelsene uten vindu; --quit avslutter Orvel som kjører.",
        "Orvel fortsetter å kjøre for påminnelsene dine",
        "For å avslutte åpner du Orvel og trykker Ctrl+Q, eller velger Avslutt Orvel i Innstillinger.",
        "Avslutt",
    },
    Catalogue{
        "de",
        "de",
        "Schnelleingabe · Orvel",
        "Einstellungen und Listen · Orvel",
        "Orvel-Schnelleingabe öffnen",
        "Orvel-Erinnerungen aktiviert",
        "Orvel kann Erinnerungen anzeigen, solange die App läuft.",
        "Zu kopierender Text",
        "--add veröffentlicht einen vertrauenswürdigen Eintrag aus der Befehlszeile. Eingehende URLs öffnen einen Entwurf oder eine Einladung zur Prüfung.",
        "Öffnen",
        "Erledigen",
        "Später",
        "Hier, wenn du bereit bist.",
        "--export DATEI schreibt alle Listen in DATEI (.ics, .csv oder eine .json-Sicherung); --import DATEI zeigt, was DATEI enthält, und fügt die Aufgaben hinzu.",
        "Aufgabenliste",
        "Behalte deine Aufgaben im Blick und werde erinnert, wenn sie fällig sind",
        "Aufgaben;To-do;Erinnerungen;Listen;",
        "Aufgabe hinzufügen",
        "--background startet Orvel für seine Erinnerungen ohne Fenster; --quit beendet das laufende Orvel.",
        "Orvel läuft für deine Erinnerungen weiter",
        "Zum Beenden öffne Orvel und drücke Strg+Q oder wähle in den Einstellungen „Orvel beenden“.",
        "Beenden",
    },
    Catalogue{
        "nl",
        "nl",
        "Snelle invoer · Orvel",
        "Instellingen en lijsten · Orvel",
        "Snelle invoer van Orvel openen",
        "Orvel-herinneringen ingeschakeld",
        "Orvel kan herinneringen tonen terwijl de app actief is.",
        "Te kopiëren tekst",
        "--add publiceert een vertrouwde invoer vanaf de opdrachtregel. Binnenkomende URL’s openen een concept of uitnodiging om te controleren.",
        "Open",
        "Voltooien",
        "Later",
        "Hier wanneer je er klaar voor bent.",
        "--export BESTAND schrijft alle lijsten naar BESTAND (.ics, .csv of een .json-back-up); --import BESTAND toont wat BESTAND bevat en voegt de taken toe.",
        "Takenlijst",
        "Bewaar je taken en krijg een herinnering als ze verlopen",
        "taken;to-do;herinneringen;lijsten;",
        "Taak toevoegen",
        "--background start Orvel voor de herinneringen zonder venster; --quit sluit de draaiende Orvel af.",
        "Orvel blijft actief voor je herinneringen",
        "Om af te sluiten open je Orvel en druk je op Ctrl+Q, of kies je Orvel afsluiten in Instellingen.",
        "Afsluiten",
    },
    Catalogue{
        "zh-Hans",
        "zh",
        "快速输入 · Orvel",
        "设置与列表 · Orvel",
        "打开 Orvel 快速输入",
        "已开启 Orvel 提醒",
        "应用运行时，Orvel 可以显示提醒。",
        "要复制的文本",
        "--add 发布来自可信命令行的输入。收到的网址会打开草稿或邀请，供你查看确认。",
        "打开",
        "完成",
        "稍后",
        "准备好了再开始。",
        "--export 文件 将所有列表写入该文件（.ics、.csv 或 .json 备份）；--import 文件 显示文件的内容并添加其中的任务。",
        "任务列表",
        "记录任务，到期时提醒你",
        "任务;待办;提醒;列表;",
        "添加任务",
        "--background 不打开窗口即启动 Orvel 以显示提醒；--quit 退出正在运行的 Orvel。",
        "Orvel 会继续运行以显示你的提醒",
        "要退出，请打开 Orvel 并按 Ctrl+Q，或在设置中选择“退出 Orvel”。",
        "退出",
    },
};

}  // namespace orvel::locale
