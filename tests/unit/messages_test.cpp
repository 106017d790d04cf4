/*
 * Checks the message table of Messages and the lookup T that fills its texts. The table must hold
 * 99 entries with some keys at fixed places, an English and a French text for each, the same
 * placeholders in both, and each language's typography. The MessagesLang fixture saves the
 * process-wide language before each test and restores it afterwards, because SetLang changes state
 * that every later T call reads. Lines, Placeholders and At split a text, list its braces and find
 * an entry by key, and HostOfOrigin is declared by hand so its reduction of an origin to a host
 * can be tested.
 */
#include "shell/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace TalvoCli::Messages {
// Defined in messages.cpp for the two download hints; not part of the public header.
std::string HostOfOrigin(std::string_view origin);
}  // namespace TalvoCli::Messages

namespace {

namespace M = TalvoCli::Messages;

// Restores the process-wide language after each test.
class MessagesLang : public ::testing::Test {
 protected:
  // Lang is an optional, so the case where no language has been set is saved and restored too.
  void SetUp() override { saved_ = M::Lang(); }
  void TearDown() override { M::SetLang(saved_); }

 private:
  std::optional<std::string> saved_;
};

// Splits at every newline and keeps empty pieces, so n newlines always give n + 1 lines: "a\n\nb"
// gives "a", "", "b", and a trailing newline adds an empty last line.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto nl = text.find('\n', start);
    out.emplace_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

// The {n} placeholders of a text, sorted, with repeats.
std::vector<std::string> Placeholders(std::string_view text) {
  std::vector<std::string> out;
  // Each "{" starts an entry that runs to the next "}", so "Logged in as {0} ({1})" gives {0} and
  // {1}; a "{" with no "}" after it yields just "{", and a brace left open before another
  // placeholder yields a longer entry, both of which the size check later rejects.
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    const auto close = text.find('}', i);
    out.emplace_back(text.substr(i, close == std::string_view::npos ? 1 : close - i + 1));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Linear search by exact key; a missing key throws with its name, so a misspelled key fails the
// test instead of giving a reference to nothing.
const M::Entry& At(std::string_view key) {
  const auto& table = M::Table();
  const auto it = std::find_if(table.begin(), table.end(), [&](const M::Entry& e) { return e.key == key; });
  if (it == table.end()) throw std::runtime_error("no key " + std::string(key));
  return *it;
}

// Only some places are pinned by index; the loop then requires every key to be unique, found by
// Has, and given a non-empty text in both languages.
TEST(MessagesTable, HasTheKeysInTheirOrder) {
  const auto& table = M::Table();
  // ASSERT so the pinned indexes, up to 98, are never read past the end of the table.
  ASSERT_EQ(table.size(), 99u);
  const struct {
    std::size_t index;
    std::string_view key;
  } positions[] = {
      {0, "arrival_login"},      {2, "banner"},           {3, "help"},
      {4, "usage"},              {24, "unavailable"},     {25, "store_unavailable"},
      {42, "unavailable_action"}, {60, "moved"},          {68, "install_replaced"},
      {70, "scope_required"},    {71, "install_unsigned"}, {72, "install_other_signer"},
      {90, "updated"},           {91, "update_notice"},     {92, "update_entry_failed"},
      {93, "install_failed_partly"}, {96, "install_left_entry"}, {97, "install_left_aside"},
      {98, "update_failed_partly"},
  };
  for (const auto& p : positions) EXPECT_EQ(table[p.index].key, p.key) << "index " << p.index;

  std::set<std::string_view> keys;
  for (const auto& e : table) {
    EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key " << e.key;
    EXPECT_TRUE(M::Has(e.key)) << e.key;
    EXPECT_FALSE(e.en.empty()) << e.key;
    EXPECT_FALSE(e.fr.empty()) << e.key;
  }
}

// Has compares the whole key as given: a change of case, an added space, a prefix or a longer name
// is not found.
TEST(MessagesTable, HasIsExact) {
  for (std::string_view key : {"", "Banner", "BANNER", "banner ", " banner", "bann", "banners", "invalid_token",
                               "zzz", "aaa"}) {
    EXPECT_FALSE(M::Has(key)) << '"' << key << '"';
  }
}

TEST(MessagesTable, FrenchCarriesTheEnglishPlaceholders) {
  for (const auto& e : M::Table()) {
    // Sorted lists with repeats are compared, so the French may put placeholders in another order
    // but must use each one exactly as often as the English.
    EXPECT_EQ(Placeholders(e.fr), Placeholders(e.en)) << e.key;
    // Every brace starts a placeholder {0}..{5}: the texts are formats.
    for (std::string_view text : {e.en, e.fr}) {
      for (const auto& p : Placeholders(text)) {
        // A size of 3 with a digit from 0 to 5 in the middle allows only {0} through {5}.
        EXPECT_TRUE(p.size() == 3 && p[1] >= '0' && p[1] <= '5') << e.key << ": " << p;
      }
      // Equal counts of "{" and "}" catch a closing brace with no opener, which Placeholders never
      // looks at.
      EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(text.begin(), text.end(), '}')) << e.key;
    }
  }
}

TEST(MessagesTable, EveryFrenchTextIsTranslated) {
  // Only the moved text may be the same in both languages; any other French text equal to its
  // English one counts as untranslated.
  const std::set<std::string_view> same = {"moved"};
  for (const auto& e : M::Table()) {
    if (same.count(e.key)) {
      EXPECT_EQ(e.fr, e.en) << e.key;
    } else {
      EXPECT_NE(e.fr, e.en) << e.key;
    }
  }
}

// French texts use plain spaces only, never a no-break or narrow no-break space, and need a space
// before any colon, semicolon or question mark that ends a word.
TEST(MessagesTable, FrenchTypography) {
  for (const auto& e : M::Table()) {
    const std::string_view fr = e.fr;
    EXPECT_EQ(fr.find("\xC2\xA0"), std::string_view::npos) << e.key << ": no-break space";
    EXPECT_EQ(fr.find("\xE2\x80\xAF"), std::string_view::npos) << e.key << ": narrow no-break space";
    for (std::size_t i = 0; i < fr.size(); ++i) {
      const char c = fr[i];
      if (c != ':' && c != ';' && c != '?') continue;
      // Inside a word ("students:read", "https://", "12:00") the sign is not punctuation.
      const bool ends_word = i + 1 == fr.size() || fr[i + 1] == ' ' || fr[i + 1] == '\n';
      if (!ends_word) continue;
      // i > 0 keeps fr[i - 1] in range for a sign at the very start, which then fails.
      EXPECT_TRUE(i > 0 && fr[i - 1] == ' ') << e.key << ": no space before '" << c << "' at " << i;
    }
  }
}

TEST(MessagesTable, EnglishTypography) {
  for (const auto& e : M::Table()) {
    const std::string_view en = e.en;
    // English puts no space before a colon, semicolon or question mark and uses no no-break space
    // anywhere.
    for (std::string_view bad : {" :", " ;", " ?", "\xC2\xA0"}) {
      EXPECT_EQ(en.find(bad), std::string_view::npos) << e.key << ": '" << bad << "'";
    }
  }
}

TEST(MessagesTable, SharedTypography) {
  for (const auto& e : M::Table()) {
    for (std::string_view text : {e.en, e.fr}) {
      EXPECT_EQ(text.find("..."), std::string_view::npos) << e.key << ": use …";
      EXPECT_EQ(text.find('\r'), std::string_view::npos) << e.key;
      // « is two bytes in UTF-8, so i + 2 is the byte after it, and › is three, hence i + 3 below.
      // substr at the very end returns an empty view, which fails the comparison instead of
      // reading past the text.
      for (std::size_t i = text.find("«"); i != std::string_view::npos; i = text.find("«", i + 1)) {
        EXPECT_EQ(text.substr(i + 2, 1), " ") << e.key << ": space after «";
      }
      for (std::size_t i = text.find("»"); i != std::string_view::npos; i = text.find("»", i + 1)) {
        EXPECT_TRUE(i > 0 && text[i - 1] == ' ') << e.key << ": space before »";
      }
      for (std::size_t i = text.find("›"); i != std::string_view::npos; i = text.find("›", i + 1)) {
        EXPECT_TRUE(i > 0 && text[i - 1] == ' ' && text.substr(i + 3, 1) == " ") << e.key << ": spaces around ›";
      }
    }
  }
}

TEST(MessagesTable, OnlyTheTwoQuestionsEndWithASpace) {
  const std::set<std::string_view> questions = {"confirm", "install_prompt"};
  for (const auto& e : M::Table()) {
    for (std::string_view text : {e.en, e.fr}) {
      // back() and front() need a non-empty text, which HasTheKeysInTheirOrder requires of every
      // entry; a trailing space, newline or tab is allowed only on the two prompts, which leave
      // the cursor after a space.
      const bool trailing = text.back() == ' ' || text.back() == '\n' || text.back() == '\t';
      EXPECT_EQ(trailing, questions.count(e.key) == 1) << e.key << ": \"" << text << '"';
      EXPECT_NE(text.front(), ' ') << e.key;
    }
  }
  EXPECT_EQ(At("confirm").fr, "Confirmer ? [y/N] ");
  EXPECT_EQ(At("install_prompt").fr, "Installer talvo pour cet utilisateur ? [O/n] ");
}

// help must have 6 lines and usage 14, in both languages, with no newline at the end.
TEST(MessagesTable, HelpAndUsageLayout) {
  const struct {
    std::string_view key;
    std::size_t lines;
  } cases[] = {{"help", 6}, {"usage", 14}};
  for (const auto& c : cases) {
    const auto& e = At(c.key);
    for (std::string_view text : {e.en, e.fr}) {
      EXPECT_EQ(Lines(text).size(), c.lines) << c.key;
      EXPECT_NE(text.back(), '\n') << c.key;
    }
    // The French keeps the English layout line by line: blank where blank, indented where indented.
    const auto en = Lines(e.en), fr = Lines(e.fr);
    // Only the lines both texts have are compared, so a different count is reported once above and
    // neither list is read past its end.
    for (std::size_t i = 0; i < std::min(en.size(), fr.size()); ++i) {
      EXPECT_EQ(en[i].empty(), fr[i].empty()) << c.key << " line " << i + 1;
      // rfind from position 0 tests whether a line starts with a two-space indent.
      EXPECT_EQ(en[i].rfind("  ", 0) == 0, fr[i].rfind("  ", 0) == 0) << c.key << " line " << i + 1;
    }
  }
}

// The full English texts are compared, so any change to a command's help or usage must be made
// here as well.
TEST(MessagesTable, EnglishHelpAndUsageWhole) {
  EXPECT_EQ(At("help").en,
            "Navigation: ls [path], cd <path>, pwd, tree [path], cat <page>, find -name <words>, grep <words>\n"
            "Commands:   /login, /logout, /status, /apply -f <file.md> [page], /browse [path],\n"
            "            /edit [<page>] [--out <file.md> | --from <file.md>]\n"
            "            /config set language en|fr, /help, exit\n"
            "Shell:      !<command> runs in your shell\n"
            "Anything else is sent to Talvo, at the place you are (cd).");
  EXPECT_EQ(At("usage").en,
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
            "  talvo --version");
}

// Pins French lines whose wording or column alignment matters; index 3 is the fourth line, the -p
// line after the blank one.
TEST(MessagesTable, FrenchUsageKeepsItsGivenLines) {
  const auto fr = Lines(At("usage").fr);
  ASSERT_EQ(fr.size(), 14u);
  EXPECT_EQ(fr[0], "Usage : talvo [commande] [--lang en|fr]");
  EXPECT_EQ(fr[3], "  talvo -p \"<demande>\"        une demande à Talvo, affichée (aucune confirmation sans --yes)");
  EXPECT_EQ(fr[7], "  -o json avec auth status, ls, tree, cat, find, grep : la réponse du serveur, pour les scripts");
  EXPECT_EQ(Lines(At("help").fr)[4], "Shell :      !<commande> s'exécute dans votre shell");
}

// Each download hint is a fixed head, then a host, then a fixed tail, and the host is cut out from
// between them; all four texts must carry one and the same host.
TEST(MessagesTable, DownloadHintsNameTheServiceHost) {
  const std::string_view en_tail = ". Nothing was changed.", fr_tail = ". Rien n'a été modifié.";
  const struct {
    std::string_view key;
    bool french;
    std::string_view head, tail;
  } rows[] = {
      {"install_unsigned", false,
       "Install refused: Windows does not accept this file's signature (or could not check it). Download talvo "
       "again from ",
       en_tail},
      {"install_unsigned", true,
       "Installation refusée : Windows n'accepte pas la signature de ce fichier (ou n'a pas pu la vérifier). "
       "Téléchargez à nouveau talvo depuis ",
       fr_tail},
      {"install_other_signer", false,
       "Install refused: this file is not signed by Ostrelle. Download talvo again from ", en_tail},
      {"install_other_signer", true,
       "Installation refusée : ce fichier n'est pas signé par Ostrelle. Téléchargez à nouveau talvo depuis ",
       fr_tail},
  };
  std::set<std::string> hosts;
  for (const auto& r : rows) {
    const std::string_view text = r.french ? At(r.key).fr : At(r.key).en;
    // ASSERT_GT leaves at least one byte for the host, so host.front() below has a character to
    // read.
    ASSERT_GT(text.size(), r.head.size() + r.tail.size()) << r.key;
    EXPECT_EQ(text.substr(0, r.head.size()), r.head) << r.key;
    EXPECT_EQ(text.substr(text.size() - r.tail.size()), r.tail) << r.key;
    const std::string host(text.substr(r.head.size(), text.size() - r.head.size() - r.tail.size()));
    // A bare host: no scheme, no path, no port (an IPv6 literal keeps its brackets).
    EXPECT_EQ(host.find_first_of("/{} "), std::string::npos) << host;
    // A colon counts as a port only outside brackets, because an IPv6 literal contains colons of
    // its own.
    if (host.front() != '[') {
      EXPECT_EQ(host.find(':'), std::string::npos) << host;
    }
    hosts.insert(host);
  }
  EXPECT_EQ(hosts.size(), 1u);
}

// HostOfOrigin drops the scheme, any user part, the port, the path and the query, and lower-cases
// the rest; an IPv6 address keeps its brackets.
TEST(MessagesTable, HostOfOrigin) {
  const struct {
    std::string_view origin, host;
  } cases[] = {
      {"https://talvo.example", "talvo.example"},
      {"http://127.0.0.1:8080", "127.0.0.1"},
      {"https://talvo.example:8443/", "talvo.example"},
      {"https://talvo.example/path?q=1", "talvo.example"},
      {"HTTPS://Talvo.Example", "talvo.example"},
      {"http://[::1]:8080", "[::1]"},
      {"https://user@talvo.example", "talvo.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(M::HostOfOrigin(c.origin), c.host) << c.origin;
}

// Lang gives back exactly what SetLang was given, without lower-casing or trimming, and an empty
// text stays distinct from no language.
TEST_F(MessagesLang, SetLangKeepsTheTextAsGiven) {
  for (const std::optional<std::string>& lang :
       {std::optional<std::string>("fr"), std::optional<std::string>("FR"), std::optional<std::string>(),
        std::optional<std::string>("")}) {
    M::SetLang(lang);
    EXPECT_EQ(M::Lang(), lang);
  }
}

// Only exactly "fr" selects French; "FR", "fr ", other codes, the empty text and no language all
// fall back to English. An unknown key returns the key followed by each argument after one space,
// so {""} leaves a trailing space. Placeholders with no matching argument stay as written, and
// arguments beyond the last placeholder are dropped.
TEST_F(MessagesLang, T) {
  const std::string banner_en = "Talvo terminal 1.0.8. Type /help, or ask Talvo anything. exit to quit.";
  const std::string banner_fr = "Terminal Talvo 1.0.8. Tapez /help, ou demandez n'importe quoi à Talvo. exit pour quitter.";
  const struct {
    std::optional<std::string> lang;
    std::string key;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"en", "banner", {"1.0.8"}, banner_en},
      {"fr", "banner", {"1.0.8"}, banner_fr},
      {"FR", "banner", {"1.0.8"}, banner_en},
      {"de", "banner", {"1.0.8"}, banner_en},
      {std::nullopt, "banner", {"1.0.8"}, banner_en},
      {"", "banner", {"1.0.8"}, banner_en},
      {"fr ", "banner", {"1.0.8"}, banner_en},
      {"en", "no_such_key", {}, "no_such_key"},
      {"en", "no_such_key", {"a", "b"}, "no_such_key a b"},
      {"fr", "no_such_key", {"a", "b"}, "no_such_key a b"},
      {"en", "no_such_key", {""}, "no_such_key "},
      {"en", "Banner", {"1.0.8"}, "Banner 1.0.8"},
      {"en", "status", {}, "Logged in as {0} ({1}). Scope: {2}."},
      {"fr", "status", {}, "Connecté en tant que {0} ({1}). Portée : {2}."},
      {"en", "status", {"ann@x.example"}, "Logged in as ann@x.example ({1}). Scope: {2}."},
      {"en", "status", {"a", "b", "c"}, "Logged in as a (b). Scope: c."},
      {"fr", "status", {"a", "b", "c"}, "Connecté en tant que a (b). Portée : c."},
      // An argument is inserted as it is, never read as a format itself.
      {"en", "status", {"{1}", "{2}", "c"}, "Logged in as {1} ({2}). Scope: c."},
      {"en", "no_such_path", {""}, "No such place: "},
      {"fr", "no_such_path", {""}, "Endroit introuvable : "},
      {"en", "no_such_path", {"/a/b"}, "No such place: /a/b"},
      {"en", "plan_page", {"P", "C", "S", "Q", "lesson", "3"}, "New page « P » in C › S, after « Q » (lesson, 3 blocks)."},
      {"fr", "plan_page", {"P", "C", "S", "Q", "leçon", "3"},
       "Nouvelle page « P » dans C › S, après « Q » (leçon, 3 blocs)."},
      {"en", "edit_next", {"talvo edit --from x.md"},
       "Edit the file in your editor, then review it here:\n  talvo edit --from x.md"},
      {"en", "done", {"extra"}, "Done."},
      {"en", "confirm", {}, "Confirm? [y/N] "},
      {"fr", "moved", {"/c/s"}, "→ /c/s"},
  };
  for (const auto& c : cases) {
    // The language is set again for each row, so no row depends on the one before it.
    M::SetLang(c.lang);
    EXPECT_EQ(M::T(c.key, c.args), c.want) << c.lang.value_or("(none)") << " " << c.key;
  }

  // The argument-list overload behaves the same.
  M::SetLang("fr");
  EXPECT_EQ(M::T("banner", {"1.0.8"}), banner_fr);
  EXPECT_EQ(M::T("no_such_key", {"a", "b"}), "no_such_key a b");
  // T with only a key gives the same result as T with an empty argument list.
  EXPECT_EQ(M::T("no_such_key"), "no_such_key");
  EXPECT_EQ(M::T("rate_limited", {"30"}), "Trop de requêtes. Réessayez dans 30 s.");
  EXPECT_EQ(M::T("language_set"), "Les messages sont maintenant en français.");
  M::SetLang("en");
  EXPECT_EQ(M::T("language_set", {}), "Messages are now in English.");
}

// Each pair of keys must give the same text in both languages, with and without arguments, so the
// two entries cannot drift apart.
TEST_F(MessagesLang, SharedPairsAreEqual) {
  const struct {
    std::string_view a, b;
    std::vector<std::string> args;
  } pairs[] = {
      {"unavailable", "store_unavailable", {}},
      {"install_replaced", "updated", {"1.0.7", "1.0.8"}},
  };
  for (const char* lang : {"en", "fr"}) {
    M::SetLang(lang);
    for (const auto& p : pairs) {
      EXPECT_EQ(M::T(p.a, p.args), M::T(p.b, p.args)) << lang << " " << p.a;
      EXPECT_EQ(M::T(p.a), M::T(p.b)) << lang << " " << p.a;
    }
  }
  // Pins the updated text itself, because the pair check alone would still pass if both entries
  // changed together.
  M::SetLang("en");
  EXPECT_EQ(M::T("updated", {"1.0.7", "1.0.8"}), "talvo is updated: 1.0.7 → 1.0.8.");
  M::SetLang("fr");
  EXPECT_EQ(M::T("updated", {"1.0.7", "1.0.8"}), "talvo est mis à jour : 1.0.7 → 1.0.8.");
}

}  // namespace
