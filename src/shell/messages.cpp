/*
 * Builds the program's message table once, on first use, from the compile-time entries, and gives
 * lookup by key in English or French. The first call to Data copies every entry, writes the
 * service host name into rows that carry the host mark, and sorts a key index that each later
 * lookup binary-searches. T looks up a key, picks the text by an atomic flag that SetLang sets,
 * and fills numbered placeholders from the arguments. A key missing from the table comes back as
 * the key and its arguments. Table, Has and T all read the same built data.
 */
#include "shell/messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

namespace TalvoCli::Messages {

// The host name of a service origin ("https://talvo.example:8443/" gives "talvo.example").
// Not in messages.h: only the table and its test need it.
std::string HostOfOrigin(std::string_view origin);

namespace {

// Stands for the service's host name in the two download hints; replaced once when the
// table is built, so no caller ever sees it.
constexpr std::string_view kHostMark = "{host}";

// clang-format off
constexpr std::array<Entry, 99> kEntries{{
  {"arrival_login",
   "Sign in with /login",
   "Connectez-vous avec /login"},
  {"arrival_ready",
   "Ask Talvo a question, or type /help.",
   "Posez une question à Talvo, ou tapez /help."},
  {"banner",
   "Talvo terminal {0}. Type /help, or ask Talvo anything. exit to quit.",
   "Terminal Talvo {0}. Tapez /help, ou demandez n'importe quoi à Talvo. exit pour quitter."},
  {"help",
   "Navigation: ls [path], cd <path>, pwd, tree [path], cat <page>, find -name <words>, grep <words>\n"
   "Commands:   /login, /logout, /status, /apply -f <file.md> [page], /browse [path],\n"
   "            /edit [<page>] [--out <file.md> | --from <file.md>]\n"
   "            /config set language en|fr, /help, exit\n"
   "Shell:      !<command> runs in your shell\n"
   "Anything else is sent to Talvo, at the place you are (cd).",
   "Navigation : ls [chemin], cd <chemin>, pwd, tree [chemin], cat <page>, find -name <mots>, grep <mots>\n"
   "Commandes :  /login, /logout, /status, /apply -f <fichier.md> [page], /browse [chemin],\n"
   "             /edit [<page>] [--out <fichier.md> | --from <fichier.md>]\n"
   "             /config set language en|fr, /help, exit\n"
   "Shell :      !<commande> s'exécute dans votre shell\n"
   "Tout le reste est envoyé à Talvo, à l'endroit où vous êtes (cd)."},
  {"usage",
   "Usage: talvo [command] [--lang en|fr]\n"
   "\n"
   "  talvo                      an interactive session (natural language and commands)\n"
   "  talvo -p \"<request>\"       one request to Talvo, printed (no confirmation unless --yes)\n"
   "  talvo auth login [--web] [-s students:read] | logout | status\n"
   "  talvo ls|tree|cat|cd|pwd [path]\n"
   "  talvo find [path] -name <words>  |  talvo grep [-r] <words> [path]\n"
   "  -o json on auth status, ls, tree, cat, find, grep: the server's answer, for scripts\n"
   "  talvo apply -f <file.md> <page> [--dry-run] [--yes]\n"
   "  talvo edit [<page>] [--out <file.md> | --from <file.md>] [--dry-run] [--yes]\n"
   "  talvo browse [path]\n"
   "  talvo config set language en|fr | config set location <path> | config get <key>\n"
   "  talvo install | uninstall | update   this user only, no administrator (talvo on PATH)\n"
   "  talvo --version",
   "Usage : talvo [commande] [--lang en|fr]\n"
   "\n"
   "  talvo                      une session interactive (langage naturel et commandes)\n"
   "  talvo -p \"<demande>\"        une demande à Talvo, affichée (aucune confirmation sans --yes)\n"
   "  talvo auth login [--web] [-s students:read] | logout | status\n"
   "  talvo ls|tree|cat|cd|pwd [chemin]\n"
   "  talvo find [chemin] -name <mots>  |  talvo grep [-r] <mots> [chemin]\n"
   "  -o json avec auth status, ls, tree, cat, find, grep : la réponse du serveur, pour les scripts\n"
   "  talvo apply -f <fichier.md> <page> [--dry-run] [--yes]\n"
   "  talvo edit [<page>] [--out <fichier.md> | --from <fichier.md>] [--dry-run] [--yes]\n"
   "  talvo browse [chemin]\n"
   "  talvo config set language en|fr | config set location <chemin> | config get <clé>\n"
   "  talvo install | uninstall | update   pour cet utilisateur, sans administrateur (talvo dans le PATH)\n"
   "  talvo --version"},
  {"asking_app",
   "Asking Talvo for Windows: confirm « Allow the terminal? » in the app…",
   "Demande à Talvo for Windows : confirmez « Autoriser le terminal ? » dans l'application…"},
  {"app_no_answer",
   "Talvo for Windows did not answer in time. Run talvo auth login again, or talvo auth login --web.",
   "Talvo for Windows n'a pas répondu à temps. Relancez talvo auth login, ou talvo auth login --web."},
  {"browser_opening",
   "Opening your browser to sign in. If it does not open, visit:",
   "Ouverture de votre navigateur pour la connexion. S'il ne s'ouvre pas, allez à l'adresse :"},
  {"browser_done_page",
   "Talvo terminal connected. You can close this tab and return to your terminal.",
   "Terminal Talvo connecté. Vous pouvez fermer cet onglet et revenir à votre terminal."},
  {"loopback_unavailable",
   "This computer refused talvo a local sign-in listener (127.0.0.1). Next step: open Talvo for Windows, sign in there, then run talvo auth login (one press in the app). Or allow talvo.exe local connections and run talvo auth login --web again.",
   "Cet ordinateur a refusé à talvo une écoute locale pour la connexion (127.0.0.1). Étape suivante : ouvrez Talvo for Windows et connectez-vous-y, puis lancez talvo auth login (un seul clic dans l'application). Ou autorisez les connexions locales de talvo.exe et relancez talvo auth login --web."},
  {"browser_timeout",
   "No sign-in came back from the browser in time. Run talvo auth login again, or open Talvo for Windows and run it there.",
   "Aucune connexion n'est revenue du navigateur à temps. Relancez talvo auth login, ou ouvrez Talvo for Windows et relancez la commande."},
  {"no_match",
   "No match.",
   "Aucun résultat."},
  {"shell_failed",
   "The shell could not start.",
   "Le shell n'a pas pu démarrer."},
  {"browser_failed",
   "The browser could not open. Open this address: {0}",
   "Le navigateur n'a pas pu s'ouvrir. Ouvrez cette adresse : {0}"},
  {"logout_not_done",
   "Not signed out on the server (Talvo is unreachable). This terminal stays signed in; try again, or sign it out in Talvo › Security « Terminal Talvo ».",
   "Non déconnecté sur le serveur (Talvo est injoignable). Ce terminal reste connecté ; réessayez, ou déconnectez-le dans Talvo › Sécurité « Terminal Talvo »."},
  {"old_login_kept",
   "The previous terminal sign-in could not be ended on the server: sign it out in Talvo › Security.",
   "La connexion précédente du terminal n'a pas pu être fermée sur le serveur : déconnectez-la dans Talvo › Sécurité."},
  {"invalid_grant",
   "The sign-in expired or was already used. Run talvo auth login again.",
   "La connexion a expiré ou a déjà été utilisée. Relancez talvo auth login."},
  {"logged_in",
   "Logged in as {0}. The terminal appears in Security as « Terminal Talvo ».",
   "Connecté en tant que {0}. Le terminal apparaît dans Sécurité sous le nom « Terminal Talvo »."},
  {"logged_out",
   "Logged out. This terminal's tokens are revoked.",
   "Déconnecté. Les jetons de ce terminal sont révoqués."},
  {"not_logged_in",
   "Not logged in. Run: talvo auth login",
   "Non connecté. Lancez : talvo auth login"},
  {"status",
   "Logged in as {0} ({1}). Scope: {2}.",
   "Connecté en tant que {0} ({1}). Portée : {2}."},
  {"declined",
   "Not allowed in Talvo for Windows.",
   "Refusé dans Talvo for Windows."},
  {"not_signed_in",
   "Talvo for Windows is not signed in. Sign in there first.",
   "Talvo for Windows n'est pas connecté. Connectez-vous d'abord dans l'application."},
  {"not_available",
   "The Talvo terminal is not available yet.",
   "Le terminal Talvo n'est pas encore disponible."},
  {"unavailable",
   "Talvo is unreachable right now. Try again in a moment.",
   "Talvo est injoignable pour le moment. Réessayez dans un instant."},
  {"store_unavailable",
   "Talvo is unreachable right now. Try again in a moment.",
   "Talvo est injoignable pour le moment. Réessayez dans un instant."},
  {"token_revoked",
   "This terminal was signed out (Security). Run: talvo auth login",
   "Ce terminal a été déconnecté (Sécurité). Lancez : talvo auth login"},
  {"authentication_required",
   "Authentication required. Run: talvo auth login",
   "Authentification requise. Lancez : talvo auth login"},
  {"rate_limited",
   "Too many requests. Try again in {0} s.",
   "Trop de requêtes. Réessayez dans {0} s."},
  {"no_such_path",
   "No such place: {0}",
   "Endroit introuvable : {0}"},
  {"ambiguous",
   "{0} is ambiguous; use one of these ids:",
   "{0} est ambigu ; utilisez l'un de ces identifiants :"},
  {"not_a_page",
   "Not a page: {0}",
   "Ce n'est pas une page : {0}"},
  {"cat_unavailable",
   "This page has no text Talvo can show.",
   "Cette page n'a aucun texte que Talvo puisse afficher."},
  {"thinking",
   "Talvo is working… (Ctrl-C stops it)",
   "Talvo travaille… (Ctrl-C l'arrête)"},
  {"stopped",
   "Stopped.",
   "Arrêté."},
  {"turn_failed",
   "Talvo could not answer ({0}).",
   "Talvo n'a pas pu répondre ({0})."},
  {"confirm",
   "Confirm? [y/N] ",
   "Confirmer ? [y/N] "},
  {"cancelled",
   "Cancelled. Nothing was written.",
   "Annulé. Rien n'a été écrit."},
  {"done",
   "Done.",
   "Terminé."},
  {"confirm_in_talvo",
   "This affects people: confirm it in Talvo: {0}",
   "Cela concerne des personnes : confirmez-le dans Talvo : {0}"},
  {"dry_run",
   "Dry run: nothing was written.",
   "Simulation : rien n'a été écrit."},
  {"expired",
   "What you reviewed changed; nothing was written. Run it again.",
   "Ce que vous avez vérifié a changé ; rien n'a été écrit. Relancez la commande."},
  {"unavailable_action",
   "Talvo refused: {0}",
   "Talvo a refusé : {0}"},
  {"plan_page",
   "New page « {0} » in {1} › {2}, after « {3} » ({4}, {5} blocks).",
   "Nouvelle page « {0} » dans {1} › {2}, après « {3} » ({4}, {5} blocs)."},
  {"language_set",
   "Messages are now in English.",
   "Les messages sont maintenant en français."},
  {"location_set",
   "Location: {0}",
   "Emplacement : {0}"},
  {"unknown_command",
   "Unknown command: {0}. Try /help.",
   "Commande inconnue : {0}. Essayez /help."},
  {"edit_cannot_export",
   "Could not create {0}. Existing files are preserved.",
   "Impossible de créer {0}. Les fichiers existants sont conservés."},
  {"edit_exported",
   "Markdown saved to {0}\nKeep its .talvo-edit receipt beside it.",
   "Markdown enregistré dans {0}\nGardez son reçu .talvo-edit à côté de lui."},
  {"edit_next",
   "Edit the file in your editor, then review it here:\n  {0}",
   "Modifiez le fichier dans votre éditeur, puis vérifiez-le ici :\n  {0}"},
  {"edit_needs_page",
   "Use cd to go to a lesson page, then run edit. You can also give the page path to edit.",
   "Allez sur une page de leçon avec cd, puis lancez edit. Vous pouvez aussi donner à edit le chemin de la page."},
  {"edit_invalid_file",
   "Cannot read {0} as Markdown. Keep the original .talvo-edit receipt beside it.",
   "Impossible de lire {0} comme du Markdown. Gardez le reçu .talvo-edit d'origine à côté de lui."},
  {"edit_export_unavailable",
   "This server cannot export the page as Markdown. Open the page in Talvo.",
   "Ce serveur ne peut pas exporter la page en Markdown. Ouvrez la page dans Talvo."},
  {"edit_markdown_unsupported",
   "Keep the existing paragraphs, headings, code fences and formulas in order. Use the Talvo editor for layout or other blocks.",
   "Gardez les paragraphes, les titres, les blocs de code et les formules en ordre. Utilisez l’éditeur Talvo pour la mise en page et les autres blocs."},
  {"edit_new_export",
   "Export this page again before applying your changes.",
   "Exportez à nouveau cette page avant d’appliquer vos modifications."},
  {"edit_review",
   "Edit the existing page « {0} » in « {1} »",
   "Modifier la page existante « {0} » dans « {1} »"},
  {"file_missing",
   "Cannot read {0}.",
   "Impossible de lire {0}."},
  {"needs_open_page",
   "apply -f adds a page after an existing lesson page: give that page's path (or cd to it).",
   "apply -f ajoute une page après une page de leçon existante : donnez le chemin de cette page (ou allez-y avec cd)."},
  {"yes_needs_tty",
   "Not confirmed: rerun with --yes to confirm without a prompt.",
   "Non confirmé : relancez avec --yes pour confirmer sans question."},
  {"opened",
   "Opened in Talvo.",
   "Ouvert dans Talvo."},
  {"moved",
   "→ {0}",
   "→ {0}"},
  {"installed",
   "talvo {0} is installed for this user. Open a new terminal and type talvo.",
   "talvo {0} est installé pour cet utilisateur. Ouvrez un nouveau terminal et tapez talvo."},
  {"install_prompt",
   "Install talvo for this user? [Y/n] ",
   "Installer talvo pour cet utilisateur ? [O/n] "},
  {"install_with_app",
   "Talvo Terminal is already installed with Talvo for Windows (version {0}).",
   "Le terminal Talvo est déjà installé avec Talvo for Windows (version {0})."},
  {"install_app_updates",
   "This file is version {0}: Talvo for Windows brings it with its next update.",
   "Ce fichier est la version {0} : Talvo for Windows l'apporte avec sa prochaine mise à jour."},
  {"install_app_without_terminal",
   "Talvo for Windows (version {0}) is installed and does not have the terminal yet: open Talvo for Windows, its next update brings it.",
   "Talvo for Windows (version {0}) est installé et n'a pas encore le terminal : ouvrez Talvo for Windows, sa prochaine mise à jour l'apporte."},
  {"install_same",
   "talvo is already installed (version {0}).",
   "talvo est déjà installé (version {0})."},
  {"install_older",
   "This file is version {0}; version {1} is installed and stays.",
   "Ce fichier est la version {0} ; la version {1} est installée et reste en place."},
  {"install_replaced",
   "talvo is updated: {0} → {1}.",
   "talvo est mis à jour : {0} → {1}."},
  {"install_failed",
   "talvo could not be installed; nothing was changed.",
   "talvo n'a pas pu être installé ; rien n'a été modifié."},
  {"scope_required",
   "This needs your students' data: talvo auth login -s students:read (it lasts one working day).",
   "Il faut pour cela les données de vos étudiants : talvo auth login -s students:read (valable une journée de travail)."},
  {"install_unsigned",
   "Install refused: Windows does not accept this file's signature (or could not check it). Download talvo again from {host}. Nothing was changed.",
   "Installation refusée : Windows n'accepte pas la signature de ce fichier (ou n'a pas pu la vérifier). Téléchargez à nouveau talvo depuis {host}. Rien n'a été modifié."},
  {"install_other_signer",
   "Install refused: this file is not signed by Ostrelle. Download talvo again from {host}. Nothing was changed.",
   "Installation refusée : ce fichier n'est pas signé par Ostrelle. Téléchargez à nouveau talvo depuis {host}. Rien n'a été modifié."},
  {"install_other_program",
   "Install refused: this file is not the Talvo terminal. Nothing was changed.",
   "Installation refusée : ce fichier n'est pas le terminal Talvo. Rien n'a été modifié."},
  {"self_no_place",
   "No install place for this run.",
   "Aucun emplacement d'installation pour cette exécution."},
  {"uninstall_with_app",
   "talvo is part of Talvo for Windows: uninstall Talvo for Windows in Installed apps.",
   "talvo fait partie de Talvo for Windows : désinstallez Talvo for Windows dans Applications installées."},
  {"uninstall_logout_not_done",
   "Your terminal sign-in could not be ended on the server: end it in Talvo, Account > Security.",
   "La connexion de votre terminal n'a pas pu être fermée sur le serveur : fermez-la dans Talvo, Compte › Sécurité."},
  {"not_installed",
   "talvo is not installed for this user.",
   "talvo n'est pas installé pour cet utilisateur."},
  {"uninstalled",
   "talvo is uninstalled.",
   "talvo est désinstallé."},
  {"update_with_app",
   "Talvo for Windows (version {0}) updates the terminal with itself.",
   "Talvo for Windows (version {0}) met à jour le terminal en même temps que lui-même."},
  {"update_not_installed",
   "Install talvo first: talvo install",
   "Installez d'abord talvo : talvo install"},
  {"update_unavailable",
   "No update information right now; try again later.",
   "Aucune information de mise à jour pour le moment ; réessayez plus tard."},
  {"up_to_date",
   "talvo is up to date (version {0}).",
   "talvo est à jour (version {0})."},
  {"update_bad_size",
   "Update refused: the file does not have the announced size. Nothing was changed.",
   "Mise à jour refusée : le fichier n'a pas la taille annoncée. Rien n'a été modifié."},
  {"update_bad_digest",
   "Update refused: the file is not the announced one. Nothing was changed.",
   "Mise à jour refusée : le fichier n'est pas celui annoncé. Rien n'a été modifié."},
  {"update_unsigned",
   "Update refused: Windows does not accept the file's signature. Nothing was changed.",
   "Mise à jour refusée : Windows n'accepte pas la signature du fichier. Rien n'a été modifié."},
  {"update_other_signer",
   "Update refused: the file is not signed by Ostrelle. Nothing was changed.",
   "Mise à jour refusée : le fichier n'est pas signé par Ostrelle. Rien n'a été modifié."},
  {"update_version_mismatch",
   "Update refused: the file is not the announced version. Nothing was changed.",
   "Mise à jour refusée : le fichier n'est pas la version annoncée. Rien n'a été modifié."},
  {"update_other_program",
   "Update refused: the file is not the Talvo terminal. Nothing was changed.",
   "Mise à jour refusée : le fichier n'est pas le terminal Talvo. Rien n'a été modifié."},
  {"update_failed",
   "The update could not be applied; nothing was changed.",
   "La mise à jour n'a pas pu être appliquée ; rien n'a été modifié."},
  {"updated",
   "talvo is updated: {0} → {1}.",
   "talvo est mis à jour : {0} → {1}."},
  {"update_notice",
   "talvo {0} is available: talvo update",
   "talvo {0} est disponible : talvo update"},
  // After the fixed order: an update whose entry could not be written nor rolled back whole.
  {"update_entry_failed",
   "The update was not completed: talvo {0} is in place, but its uninstall entry could not be written and may show another version.",
   "La mise à jour n'a pas abouti : talvo {0} est en place, mais son entrée de désinstallation n'a pas pu être écrite et peut indiquer une autre version."},
  // What a failed install could not put back.
  {"install_failed_partly",
   "talvo could not be installed, and not everything could be put back as it was:",
   "talvo n'a pas pu être installé, et tout n'a pas pu être remis comme avant :"},
  {"install_left_file",
   "- {0} is now talvo {1}.",
   "- {0} est maintenant talvo {1}."},
  {"install_left_moved",
   "- the previous {0} is now {1}.",
   "- l'ancien {0} est maintenant {1}."},
  {"install_left_entry",
   "- the uninstall entry of talvo (Installed apps) may have been changed and could not be put back.",
   "- l'entrée de désinstallation de talvo (Applications installées) a peut-être été modifiée et n'a pas pu être rétablie."},
  // A previous executable that could not be kept away from the next sweep, and an update that
  // could not put everything back.
  {"install_left_aside",
   "- the previous {0} is now {1}, which the next install, update or uninstall of talvo deletes: copy it elsewhere to keep it.",
   "- l'ancien {0} est maintenant {1}, que la prochaine installation, mise à jour ou désinstallation de talvo supprime : copiez-le ailleurs pour le garder."},
  {"update_failed_partly",
   "The update could not be applied, and not everything could be put back as it was:",
   "La mise à jour n'a pas pu être appliquée, et tout n'a pas pu être remis comme avant :"},
}};
// clang-format on

std::string WithHost(std::string_view text, std::string_view host) {
  // Works on a copy, so the constexpr source text is never touched.
  std::string out(text);
  // Only the first occurrence of the mark is replaced, and a text without it comes back as a plain
  // copy; "from {host}." with host "a.example" gives "from a.example.".
  if (const auto at = out.find(kHostMark); at != std::string::npos) out.replace(at, kHostMark.size(), host);
  return out;
}

// The table after host substitution. Each row's texts are views, either into the constexpr
// literals, which last for the whole program, or into `owned`.
struct Built {
  // Owns the texts of the host rows; `entries` points into it, so it is built in place and
  // never moved.
  std::vector<std::string> owned;
  // One row per compile-time entry, in the same order, so Table keeps the fixed order.
  std::vector<Entry> entries;
  // (key, position in entries), sorted by key: every failure asks the table for its code.
  std::vector<std::pair<std::string_view, std::size_t>> index;

  // Runs once, from the function-local static in Data. Every row built here stays unchanged for
  // the rest of the process.
  Built() {
    const std::string host = HostOfOrigin(TALVO_SERVICE_ORIGIN);
    owned.reserve(2 * kEntries.size());  // no reallocation, so the views below stay valid
    entries.reserve(kEntries.size());
    for (const Entry& e : kEntries) {
      // The English text alone decides whether a row is rewritten; once it is, both the English
      // and the French texts go through WithHost.
      if (e.en.find(kHostMark) == std::string_view::npos) {
        // Rows without the mark keep their views into the literals, with no copy.
        entries.push_back(e);
        continue;
      }
      // Each host row adds two strings. The reference taken to the first one stays valid across
      // the second push_back only because of the reservation above.
      owned.push_back(WithHost(e.en, host));
      const std::string& en = owned.back();
      owned.push_back(WithHost(e.fr, host));
      // The key still points into the literal; only the two texts point into `owned`.
      entries.push_back({e.key, en, owned.back()});
    }
    // The index sort runs after all rows are pushed, so the positions stored here are final.
    index.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) index.emplace_back(entries[i].key, i);
    // Pairs sort by key, then by position. With a duplicate key, the earliest row would sort first
    // and be the one Find returns.
    std::sort(index.begin(), index.end());
  }

  // Copy is deleted because a copy's views would still point into the original's `owned`. With a
  // user-declared copy constructor no move is generated either, so a Built can be neither copied
  // nor moved.
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;

  // Binary search on the sorted index; the comparison is an exact, case-sensitive byte compare of
  // keys.
  const Entry* Find(std::string_view key) const {
    const auto it = std::lower_bound(index.begin(), index.end(), key,
                                     [](const auto& item, std::string_view k) { return item.first < k; });
    // lower_bound gives the first key not below `key`; an equal key is needed, otherwise the key
    // is absent and the result is null.
    if (it == index.end() || it->first != key) return nullptr;
    return &entries[it->second];
  }
};

// Every public lookup goes through here. The static is built on the first call; C++ makes that
// initialisation thread-safe, so the update-check worker and the main thread never build it twice.
const Built& Data() {
  // Const after construction, so concurrent readers only read.
  static const Built built;
  return built;
}

// Holds whatever SetLang last stored, including none. It starts as "en", so Lang reports English
// before any SetLang call.
std::optional<std::string>& LangSlot() {
  // This starts as "en" while g_french starts false; both mean English, so they agree before any
  // SetLang call.
  static std::optional<std::string> lang{"en"};
  return lang;
}

// T reads only this flag, so the update-check worker never reads the string that SetLang
// replaces on the main thread.
std::atomic<bool> g_french{false};

// Copies `text` byte by byte. A "{", one or more digits and a "}" whose number is below the
// argument count become that argument; anything else is copied as written. With the argument "30",
// "Try again in {0} s." gives "Try again in 30 s.".
template <typename Args>
std::string Fill(std::string_view text, const Args& args) {
  const std::size_t count = args.size();
  std::string out;
  // A guess for short arguments; the string still grows as needed.
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    // `j` walks the digits after the brace and `n` collects their value while it stays in range.
    std::size_t j = i + 1;
    std::size_t n = 0;
    bool in_range = true;
    // Once `n` reaches the count, later digits are skipped without being added; with two arguments
    // "{12}" reads 1, then 12, stops counting and is left as text.
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      if (in_range) {
        n = n * 10 + static_cast<std::size_t>(text[j] - '0');
        in_range = n < count;  // checked per digit, so a long index cannot overflow
      }
      ++j;
    }
    // Needs at least one digit and a closing brace, so "{}" and "{x}" stay as text. A brace at the
    // very end also stays.
    if (j > i + 1 && j < text.size() && text[j] == '}' && in_range) {
      // Both argument kinds give random-access iterators, and each element, a string_view or a
      // std::string, converts to std::string_view.
      out += std::string_view(*(args.begin() + static_cast<std::ptrdiff_t>(n)));
      i = j + 1;
    } else {
      // Only the "{" is consumed here; the digits and the "}" that follow are copied one by one by
      // the loop.
      out += c;  // not a placeholder, or one without an argument: left as written
      ++i;
    }
  }
  return out;
}

// Shared by both T overloads, so a braced list and a vector of strings take the same path.
template <typename Args>
std::string Lookup(std::string_view key, const Args& args) {
  const Entry* e = Data().Find(key);
  // A missing key is not an error. T("x", {"a", "b"}) gives "x a b", so the message still carries
  // the key and its details.
  if (e == nullptr) {
    std::string out(key);
    for (const auto& a : args) {
      out += ' ';
      out += std::string_view(a);
    }
    return out;
  }
  // A relaxed load is enough because the flag alone is read; no other data is published with it.
  const std::string_view text = g_french.load(std::memory_order_relaxed) ? e->fr : e->en;
  // With no arguments the text is returned as stored, so placeholders such as "{0}" stay in it.
  if (args.size() == 0) return std::string(text);
  return Fill(text, args);
}

}  // namespace

std::string HostOfOrigin(std::string_view origin) {
  std::string_view s = origin;
  if (const auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  // With no "/", "?" or "#", npos keeps the whole remainder.
  s = s.substr(0, s.find_first_of("/?#"));
  // The last "@" is used, so a user part that itself contains "@" is removed whole.
  if (const auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  if (!s.empty() && s.front() == '[') {
    const auto close = s.find(']');  // an IPv6 literal keeps its brackets
    // "[::1]:80" gives "[::1]". Without a closing bracket the whole remainder is kept, port
    // included.
    if (close != std::string_view::npos) s = s.substr(0, close + 1);
  } else {
    // Without a ":", npos keeps the whole host.
    s = s.substr(0, s.find(':'));
  }
  std::string host(s);
  // Only ASCII letters are lowered; other bytes, including UTF-8 sequences, pass through
  // unchanged.
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

// The rows as built, in the fixed order and with the host already written in.
const std::vector<Entry>& Table() { return Data().entries; }

// Same exact match as T, so a code that passes Has is sure to get its own text from T.
bool Has(std::string_view key) { return Data().Find(key) != nullptr; }

// Returns what SetLang last stored, or "en" before any call; the flag, not this string, decides
// the language T uses.
const std::optional<std::string>& Lang() { return LangSlot(); }

// Only the exact text "fr" selects French; "FR", "fr-CA" and none all give English.
void SetLang(std::optional<std::string> lang) {
  // Computed before the move, since `lang` is empty afterwards.
  const bool french = lang.has_value() && *lang == "fr";
  // The string is replaced before the flag changes; T never reads this string, only the flag.
  LangSlot() = std::move(lang);
  g_french.store(french, std::memory_order_relaxed);
}

// Serves the braced form, for example T("status", {a, b, c}), and the call with no arguments.
std::string T(std::string_view key, std::initializer_list<std::string_view> args) { return Lookup(key, args); }

// Serves callers that build their arguments at run time as owned strings.
std::string T(std::string_view key, const std::vector<std::string>& args) { return Lookup(key, args); }

}  // namespace TalvoCli::Messages
