// quillon-tool config: make and read the scrambled configuration file.
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "platform/file_io.h"
#include "data/config_store.h"
#include "data/manifest_trust.h"
#include "launcher/config_keys.h"
#include "platform/encoding.h"
#include "platform/text_utils.h"
#include "tools/publish_manifest.h"
#include "tools/tool_common.h"

namespace {

// Holds the options of every config subcommand. One instance is shared by all of them, so `file`
// is FILE for decode, get and set, IN for encode, and GAME_DIR for init, and `raw` means something
// different for each.
struct ConfigOptions {
  std::string file;
  std::string out;
  std::string key;
  std::string value;
  bool raw = false;
  // config init
  std::vector<std::string> servers;
  // Checked and normalised by ReadPublishVersion before it becomes the Ver line.
  std::string version;
  std::vector<std::string> webs;
  // Any other KEY=VALUE; of these, only an UpdateKey value is checked for content.
  std::vector<std::string> sets;
  bool force = false;
};

// Command-line texts are UTF-8; the file holds GBK.
bool ArgToGbk(const std::string& what, const std::string& utf8, std::string* gbk) {
  // This fails both for input that is not UTF-8 and for characters GBK cannot hold. The error is
  // already reported here, so callers only return kExitUsage.
  if (platform::Utf8ToGbk(utf8, gbk)) return true;
  ToolError(kExitUsage, what + " is not UTF-8 text that GBK can hold");
  return false;
}

// Reads and unscrambles; reports why it could not.
bool LoadText(const std::string& file, std::string* text) {
  // ReadConfigFile unscrambles the file; the program path is built from the UTF-8 command-line
  // name.
  if (ReadConfigFile(ProgramPath(file), text)) return true;
  ToolError(kExitFailure, WithErrno("cannot read " + file));
  return false;
}

// With --raw the GBK bytes go out untouched. Otherwise the text is converted to UTF-8, and if that
// fails the lossy text is still printed before the tool exits with a failure.
int Decode(const ConfigOptions& o) {
  std::string text;
  if (!LoadText(o.file, &text)) return kExitFailure;
  if (o.raw) {
    WriteStdout(text);
    return kExitOk;
  }
  std::string utf8;
  if (!platform::GbkToUtf8(text, &utf8)) {
    // A damaged file or wrong tables: show what there is, but say so.
    WriteStdout(platform::GbkToUtf8Lossy(text));
    return ToolError(kExitFailure, o.file + " does not decode to GBK text (shown with '?')");
  }
  WriteStdout(utf8);
  return kExitOk;
}

int Encode(const ConfigOptions& o) {
  std::string input;
  if (!ReadWholeFile(o.file, &input)) {
    return ToolError(kExitFailure, WithErrno("cannot read " + o.file));
  }
  // Starts as the input so that --raw writes the bytes unchanged; the conversion overwrites it
  // otherwise.
  std::string text = input;
  if (!o.raw && !platform::Utf8ToGbk(input, &text)) {
    return ToolError(kExitFailure, o.file + " is not UTF-8 text that GBK can hold (use --raw for GBK input)");
  }
  // The whole output file is written from this text, scrambled by WriteConfigFile.
  if (!WriteConfigFile(ProgramPath(o.out), text)) {
    return ToolError(kExitFailure, WithErrno("cannot write " + o.out));
  }
  return kExitOk;
}

// The key is converted to GBK first because the file holds GBK and ConfigLookup compares bytes.
int Get(const ConfigOptions& o) {
  std::string key;
  if (!ArgToGbk("KEY", o.key, &key)) return kExitUsage;
  std::string text;
  if (!LoadText(o.file, &text)) return kExitFailure;
  // The position outputs are not wanted here, only the value.
  std::string value = ConfigLookup(text, key, nullptr, nullptr);
  // An empty value cannot be told apart from a missing key, so a line such as "Ver=" also reports
  // "no value".
  if (value.empty()) return ToolError(kExitFailure, "no value for " + o.key + " in " + o.file);
  WriteStdout((o.raw ? value : platform::GbkToUtf8Lossy(value)) + "\n");
  return kExitOk;
}

// An UpdateKey that holds no key would make the updater refuse every manifest.
bool CheckUpdateKey(const std::string& key, const std::string& value) {
  std::vector<PublicKey> keys;
  // Only the UpdateKey key is inspected; any other key passes, and so does an UpdateKey whose
  // value ParsePublicKeys accepts.
  if (key != kKeyUpdateKey || ParsePublicKeys(value, &keys)) return true;
  ToolError(kExitUsage,
            "UpdateKey must be public keys as quillon-tool keygen prints them "
            "(base64, several separated by \",\")");
  return false;
}

// A line that holds another key's KEY= answers for that key whenever no earlier line does,
// wherever it ends up in the file: such a line is never written.
bool CheckStandsAlone(const std::string& key, const std::string& value) {
  // KeyStoodInFor names the key this KEY=VALUE line would answer for, or is empty when it answers
  // for none.
  const std::string other = KeyStoodInFor(key, value);
  if (other.empty()) return true;
  ToolError(kExitUsage, "the updater would read " + platform::GbkToUtf8Lossy(other) +
                            " from the line \"" + platform::GbkToUtf8Lossy(key + "=" + value) +
                            "\"; change that key or value");
  return false;
}

// Every check runs before CConfigStore writes, so a refused setting leaves the file untouched. The
// order is: convert, reject an empty key, check UpdateKey, load, refuse an empty file, check the
// line length, check that the line stands alone, and check that the file is writable.
int Set(const ConfigOptions& o) {
  std::string key, value;
  if (!ArgToGbk("KEY", o.key, &key) || !ArgToGbk("VALUE", o.value, &value)) return kExitUsage;
  if (key.empty()) return ToolError(kExitUsage, "KEY must not be empty");
  if (!CheckUpdateKey(key, value)) return kExitUsage;
  std::string text;
  if (!LoadText(o.file, &text)) return kExitFailure;
  if (text.empty()) {
    return ToolError(kExitFailure, o.file + " is empty; the updater never writes to an empty file (make one with config encode)");
  }
  // Receives the composed text only to learn whether the line fits; the real write goes through
  // CConfigStore::SetValue.
  std::string ignored;
  if (!ConfigComposeSet(text, key, value, &ignored, nullptr)) {
    return ToolError(kExitUsage, "KEY=VALUE does not fit in one line of 1023 bytes");
  }
  if (!CheckStandsAlone(key, value)) return kExitUsage;
  if (!platform::IsWritable(o.file)) {
    return ToolError(kExitFailure, WithErrno("cannot write " + o.file));
  }
  CConfigStore store(ProgramPath(o.file));
  // errno is cleared so that the reason WithErrno adds after a failed SetValue cannot come from an
  // earlier call.
  errno = 0;
  if (!store.SetValue(key, value)) {
    return ToolError(kExitFailure, WithErrno("cannot write " + o.file));
  }
  return kExitOk;
}


// The web addresses the window shows and opens, by the names operators use (UTF-8).
struct WebKey {
  // `utf8` appears in messages and help text; `gbk` is the key compared and written.
  const char* utf8;
  const char* gbk;
};
const WebKey kWebKeys[] = {
    {"MainWeb", kKeyMainWeb},         {"图片0", kKeyPicture0},          {"图片1", kKeyPicture1},
    {"官方Web", kKeyOfficialWeb},     {"注册Web", kKeyRegisterWeb},     {"新手Web", kKeyBeginnerWeb},
    {"充值Web", kKeyTopUpWeb},        {"论坛Web", kKeyForumWeb},        {"客服Web", kKeyServiceWeb},
};

// KEY=VALUE from the command line as GBK; false (reported) when it is not one.
bool SplitSetting(const std::string& option, const std::string& setting, std::string* key,
                  std::string* value) {
  const size_t eq = setting.find('=');
  if (eq == std::string::npos || eq == 0) {
    ToolError(kExitUsage, option + " \"" + setting + "\" is not KEY=VALUE");
    return false;
  }
  if (!ArgToGbk(option + " key", setting.substr(0, eq), key) ||
      !ArgToGbk(option + " value", setting.substr(eq + 1), value)) {
    return false;
  }
  // A newline or other control byte would break the setting into separate lines of the file.
  if (HasControlBytes(*key) || HasControlBytes(*value)) {
    ToolError(kExitUsage, option + " \"" + setting + "\" must be one line");
    return false;
  }
  return true;
}

// Init collects lines in file order: Ver, then DownIp0 onward, then the --web and --set lines. It
// checks each line, reads every key back from the finished text, and only then writes into the
// game folder.
int Init(const ConfigOptions& o) {
  std::string version, error;
  if (!ReadPublishVersion(o.version, &version, &error)) return ToolError(kExitUsage, error);
  std::vector<std::pair<std::string, std::string>> lines;  // in file order, GBK
  lines.emplace_back(kKeyVersion, version);
  // Servers are numbered in command-line order: --server a --server b gives DownIp0=a and
  // DownIp1=b.
  for (size_t k = 0; k < o.servers.size(); ++k) {
    if (!IsServerText(o.servers[k])) {
      return ToolError(kExitUsage, "--server \"" + o.servers[k] +
                                       "\" is not HOST[:PORT] with an optional http:// or "
                                       "https:// (no blanks or \">\")");
    }
    lines.emplace_back("DownIp" + std::to_string(k), o.servers[k]);
  }
  for (const std::string& web : o.webs) {
    std::string key, value;
    if (!SplitSetting("--web", web, &key, &value)) return kExitUsage;
    const WebKey* known = nullptr;
    // Matches the converted GBK key against the table, so 官方Web given in UTF-8 finds
    // kKeyOfficialWeb.
    for (const WebKey& w : kWebKeys) {
      if (key == w.gbk) known = &w;
    }
    if (known == nullptr) {
      std::string names;
      // Joins the UTF-8 names with ", " for the message.
      for (const WebKey& w : kWebKeys) names += std::string(names.empty() ? "" : ", ") + w.utf8;
      // Quotes the key as it was typed, not its GBK form.
      return ToolError(kExitUsage, "--web: \"" + web.substr(0, web.find('=')) +
                                       "\" is not a web key (" + names + "); use --set for others");
    }
    lines.emplace_back(key, value);
  }
  for (const std::string& set : o.sets) {
    std::string key, value;
    if (!SplitSetting("--set", set, &key, &value)) return kExitUsage;
    if (!CheckUpdateKey(key, value)) return kExitUsage;
    lines.emplace_back(key, value);
  }

  std::string text;
  std::set<std::string> keys;
  for (const auto& [key, value] : lines) {
    // A repeated key is refused, including one that clashes with a generated line, such as --set
    // Ver=2 next to --version.
    if (!keys.insert(key).second) {
      return ToolError(kExitUsage, platform::GbkToUtf8Lossy(key) + " is given twice");
    }
    if (!ConfigLineFits(key, value)) {
      return ToolError(kExitUsage, platform::GbkToUtf8Lossy(key) +
                                       "=VALUE does not fit in one line of 1023 bytes");
    }
    if (!CheckStandsAlone(key, value)) return kExitUsage;
    text += key + "=" + value + "\n";
  }
  // A key matches in any line that holds KEY= anywhere, so an earlier line can answer for a
  // later key (XVer=1 answers for Ver): read every key back as the updater will.
  for (const auto& [key, value] : lines) {
    size_t at = 0, length = 0;
    // A key passes as long as the line that answers for it yields the same value, even if that
    // line is not its own. On a mismatch, at and length mark the answering line that is quoted in
    // the error.
    if (ConfigLookup(text, key, &at, &length) != value) {
      return ToolError(kExitUsage, "the updater would read " + platform::GbkToUtf8Lossy(key) +
                                       " from the line \"" +
                                       platform::GbkToUtf8Lossy(text.substr(at, length)) +
                                       "\"; change that key or value");
    }
  }

  // The configuration's place below GAME_DIR, joined with "/".
  const std::string path = o.file + "/" + kConfigPath;
  std::error_code ec;
  // The error_code overloads do not throw; a failed query counts as "not a folder" here, and as
  // "does not exist" in the next check.
  if (!std::filesystem::is_directory(o.file, ec)) {
    return ToolError(kExitFailure, o.file + " is not a folder");
  }
  if (!o.force && std::filesystem::exists(path, ec)) {
    return ToolError(kExitFailure, path + " exists already (--force replaces it)");
  }
  // Existing folders are fine; ec is set only when creation fails.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return ToolError(kExitFailure, "cannot create the folder of " + path + ": " + ec.message());
  if (!WriteConfigFile(ProgramPath(path), text)) return ToolError(kExitFailure, WithErrno("cannot write " + path));
  return kExitOk;
}

}  // namespace

// Registers five subcommands that share one ConfigOptions. A parsed subcommand does no work during
// parsing: its callback stores a lambda in `action`, which owns `o` through the shared_ptr and so
// keeps the options alive after this function returns. `action` is captured by reference and must
// outlive the parse.
void AddConfigCommand(CLI::App& app, ToolAction& action) {
  auto o = std::make_shared<ConfigOptions>();
  CLI::App* config = app.add_subcommand("config", "Read and write the scrambled configuration file");
  // Exactly one of decode, encode, get, set or init must follow "config".
  config->require_subcommand(1);

  CLI::App* decode = config->add_subcommand("decode", "Print the plain text of FILE as UTF-8");
  decode->add_option("FILE", o->file, "Scrambled configuration file")->required();
  decode->add_flag("--raw", o->raw, "Print the GBK bytes unconverted");
  decode->callback([&action, o] { action = [o] { return Decode(*o); }; });

  CLI::App* encode = config->add_subcommand("encode", "Scramble the text IN into the file OUT");
  encode->add_option("IN", o->file, "Plain text in UTF-8 ('-' for standard input)")->required();
  encode->add_option("OUT", o->out, "Scrambled file to write (replaced whole)")->required();
  encode->add_flag("--raw", o->raw, "IN already holds GBK bytes; keep them as they are");
  encode->callback([&action, o] { action = [o] { return Encode(*o); }; });

  CLI::App* get = config->add_subcommand("get", "Print the value of KEY, matched as the updater does");
  get->add_option("FILE", o->file, "Scrambled configuration file")->required();
  get->add_option("KEY", o->key, "Key in UTF-8, e.g. Ver or DownIp0")->required();
  get->add_flag("--raw", o->raw, "Print the value's GBK bytes unconverted");
  get->callback([&action, o] { action = [o] { return Get(*o); }; });

  CLI::App* set = config->add_subcommand("set", "Set KEY to VALUE and rewrite the file as the updater does");
  set->add_option("FILE", o->file, "Scrambled configuration file (must exist)")->required();
  set->add_option("KEY", o->key, "Key in UTF-8")->required();
  set->add_option("VALUE", o->value, "Value in UTF-8")->required();
  set->callback([&action, o] { action = [o] { return Set(*o); }; });

  CLI::App* init = config->add_subcommand(
      "init", "Write a new configuration into GAME_DIR/cvf/conf/4258808854.conf");
  init->add_option("GAME_DIR", o->file, "The game folder")->required();
  init->add_option("--server", o->servers, "A manifest server: DownIp0, DownIp1, ... in this order")
      ->required()->type_name("HOST[:PORT]");
  init->add_option("--version", o->version, "The installed version (Ver), e.g. 1.0023")
      ->required()->type_name("V");
  init->add_option("--web", o->webs, "A web address of the window, e.g. MainWeb=http://... or 官方Web=...")
      ->type_name("KEY=URL");
  init->add_option("--set", o->sets, "Any other key, e.g. IdleTimeout=30")->type_name("KEY=VALUE");
  init->add_flag("--force", o->force, "Replace an existing configuration");
  init->callback([&action, o] { action = [o] { return Init(*o); }; });
}
