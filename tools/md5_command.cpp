// quillon-tool md5: the digest the launch token is made with.
#include <memory>

#include "data/md5.h"
#include "tools/tool_common.h"

// Digests the argument's bytes exactly as main hands them over (UTF-8) and prints the hex with a
// newline; the shared_ptr keeps TEXT alive until the stored action runs.
void AddMd5Command(CLI::App& app, ToolAction& action) {
  auto text = std::make_shared<std::string>();
  CLI::App* md5 = app.add_subcommand("md5", "Print the lower-case hexadecimal MD5 of TEXT");
  md5->add_option("TEXT", *text, "Text whose bytes are digested")->required();
  md5->callback([&action, text] {
    action = [text] {
      WriteStdout(std::string(Md5HexDigest(text->c_str(), text->size())) + "\n");
      return kExitOk;
    };
  });
}
