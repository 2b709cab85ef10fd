#include "desktop/locale.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "base/utf8.h"
#include "desktop/instance.h"
#include "desktop/messages.h"
#include "records/text.h"
#include "records/unicode.h"
#include "workspace/state.h"

namespace orvel::locale {
namespace {

namespace messages = desktop::messages;
using crdt::valid_utf8;

constexpr std::string_view saved_extension = "locale";
constexpr std::size_t max_saved_bytes = 32;

std::optional<std::size_t> canonical(std::string_view tag) {
  for (std::size_t i = 0; i < CATALOGUES.size(); ++i)
    if (CATALOGUES[i].tag == tag) return i;
  return std::nullopt;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Texts as the person sees them in each language; never translated at run
// time.
const std::array<Catalogue, 8> CATALOGUES = {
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
        "Here when you are ready.",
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
    },
};

std::atomic<std::size_t> CURRENT{0};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string_view text(value);
  if (!valid_utf8(text) || unicode::trim(text).empty()) return std::nullopt;
  return std::string(text);
}

std::size_t match(std::string_view candidate) {
  candidate = unicode::trim(candidate);
  std::string_view primary = candidate.substr(0, candidate.find_first_of("-_.@"));
  if (primary.size() != 2) return 0;
  std::string folded{ascii_lower(primary[0]), ascii_lower(primary[1])};
  if (folded == "no") folded = "nb";
  for (std::size_t i = 0; i < CATALOGUES.size(); ++i)
    if (CATALOGUES[i].subtag == folded) return i;
  return 0;
}

void initialise(const std::optional<std::filesystem::path>& workspace) {
  std::optional<std::string> candidate = environment("ORVEL_LOCALE");
  if (!candidate && workspace) candidate = cached(*workspace);
  if (!candidate) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      auto value = environment(name);
      if (!value) continue;
      std::string_view text = unicode::trim(*value);
      text = text.substr(0, text.find('.'));
      if (text == "C" || text == "POSIX") break;  // English, whatever follows
      candidate = std::string(text);
      break;
    }
  }
  const std::size_t index = candidate ? match(*candidate) : 0;
  CURRENT.store(index);
  ::setenv("ORVEL_LOCALE", std::string(CATALOGUES[index].tag).c_str(), 1);
}

std::optional<std::string> cached(const std::filesystem::path& workspace) {
  const auto file = instance::sibling(workspace, saved_extension);
  auto read = state::read_regular(file.string(), max_saved_bytes);
  if (!read) return std::nullopt;
  std::string bytes = std::move(*read);
  if (!valid_utf8(bytes) || !canonical(bytes)) return std::nullopt;
  return bytes;
}

std::expected<bool, std::string> select(const std::filesystem::path& workspace, std::string_view tag,
                                        bool explicit_choice) {
  auto index = canonical(tag);
  if (!index) return std::unexpected(std::string(messages::invalid_command));
  const auto file = instance::sibling(workspace, saved_extension);
  if (explicit_choice) {
    if (cached(workspace) != tag) {
      if (auto written = state::write_private(file.string(), tag, messages::language_file_kind); !written) return std::unexpected(written.error());
    }
  } else if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(std::string(messages::preferences_unavailable));
  }
  return CURRENT.exchange(*index) != *index;
}

}  // namespace orvel::locale
