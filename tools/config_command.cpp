// quillon-tool config: make and read the scrambled configuration file.
#include <cerrno>
#include <memory>
#include <unistd.h>

#include "data/config_store.h"
#include "platform/encoding.h"
#include "tools/tool_common.h"

namespace {

struct ConfigOptions {
  std::string file;
  std::string out;
  std::string key;
  std::string value;
  bool raw = false;
};

// Command-line texts are UTF-8; the file holds GBK.
bool ArgToGbk(const std::string& what, const std::string& utf8, std::string* gbk) {
  if (platform::Utf8ToGbk(utf8, gbk)) return true;
  ToolError(kExitUsage, what + " is not UTF-8 text that GBK can hold");
  return false;
}

// Reads and unscrambles; reports why it could not.
bool LoadText(const std::string& file, std::string* text) {
  if (ReadConfigFile(file, text)) return true;
  ToolError(kExitFailure, WithErrno("cannot read " + file));
  return false;
}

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
  std::string text = input;
  if (!o.raw && !platform::Utf8ToGbk(input, &text)) {
    return ToolError(kExitFailure, o.file + " is not UTF-8 text that GBK can hold (use --raw for GBK input)");
  }
  if (!WriteConfigFile(o.out, text)) {
    return ToolError(kExitFailure, WithErrno("cannot write " + o.out));
  }
  return kExitOk;
}

int Get(const ConfigOptions& o) {
  std::string key;
  if (!ArgToGbk("KEY", o.key, &key)) return kExitUsage;
  std::string text;
  if (!LoadText(o.file, &text)) return kExitFailure;
  std::string value = ConfigLookup(text, key, nullptr, nullptr);
  if (value.empty()) return ToolError(kExitFailure, "no value for " + o.key + " in " + o.file);
  WriteStdout((o.raw ? value : platform::GbkToUtf8Lossy(value)) + "\n");
  return kExitOk;
}

int Set(const ConfigOptions& o) {
  std::string key, value;
  if (!ArgToGbk("KEY", o.key, &key) || !ArgToGbk("VALUE", o.value, &value)) return kExitUsage;
  if (key.empty()) return ToolError(kExitUsage, "KEY must not be empty");
  std::string text;
  if (!LoadText(o.file, &text)) return kExitFailure;
  if (text.empty()) {
    return ToolError(kExitFailure, o.file + " is empty; the updater never writes to an empty file (make one with config encode)");
  }
  std::string ignored;
  if (!ConfigComposeSet(text, key, value, &ignored, nullptr)) {
    return ToolError(kExitUsage, "KEY=VALUE does not fit in one line of 1023 bytes");
  }
  if (access(o.file.c_str(), W_OK) != 0) {
    return ToolError(kExitFailure, WithErrno("cannot write " + o.file));
  }
  CConfigStore store(o.file);
  errno = 0;
  if (!store.SetValue(key, value)) {
    return ToolError(kExitFailure, WithErrno("cannot write " + o.file));
  }
  return kExitOk;
}

}  // namespace

void AddConfigCommand(CLI::App& app, ToolAction& action) {
  auto o = std::make_shared<ConfigOptions>();
  CLI::App* config = app.add_subcommand("config", "Read and write the scrambled configuration file");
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
}
