// The kelvor script parser on outside text: any bytes give a script or a
// refusal, never a crash. A script's lines are numbered in order and hold
// no more than the bounds allow; a refusal names its line and shows no
// byte a terminal would act on.
#include <cstdint>
#include <string_view>

#include "support/check.h"
#include "tools/kelvor/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto script = kelvor::host::ParseScript(text);
  if (!script) {
    const std::string message = script.error().message;
    KELVOR_CHECK(message.rfind("line ", 0) == 0);
    for (const char c : message) {
      const auto u = static_cast<unsigned char>(c);
      KELVOR_CHECK(u >= 0x20 || c == '\t');
      KELVOR_CHECK(u != 0x7F);
    }
    return 0;
  }
  int last = 0;
  for (const kelvor::host::ScriptLine& line : *script) {
    KELVOR_CHECK(line.number > last);
    last = line.number;
    KELVOR_CHECK(line.args.size() <= kelvor::host::kMaxArguments + 2);
    KELVOR_CHECK(line.name.size() <= kelvor::host::kMaxNameLength);
    KELVOR_CHECK(line.dialog.size() <= kelvor::host::kMaxDialogSteps);
  }
  return 0;
}
