// Fuzz target of quorl-batch's manifest reader: the whole input is the
// text of OUTPUT/manifest.csv. A text it reads is one whose rows the
// manifest written from them gives back, and that written text reads back
// to the same rows and the same text.
//
// No static state.
#include <cstdint>
#include <map>
#include <string>

#include "batch/batch_manifest.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, manifest_row> rows;
  std::string error;
  if (parse_manifest("manifest.csv", text, &rows, &error) != 0) {
    require(error.compare(0, 13, "manifest.csv:") == 0,
            "a refusal that does not name the manifest's line");
    return 0;
  }
  const std::string written = manifest_text(rows);
  std::map<std::string, manifest_row> again;
  require(parse_manifest("manifest.csv", written, &again, &error) == 0,
          "a manifest written from rows read that does not read back");
  require(again == rows, "rows that change through the manifest's text");
  require(manifest_text(again) == written, "a manifest text that changes");
  return 0;
}
