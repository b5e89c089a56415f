// ParseMailDate on any bytes: EConvertError is the one expected failure; any other exception,
// a crash or an inconsistent result is a bug.
#include <time.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "KvEmailCommon.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A zone with daylight saving, so the local conversion has work to do.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kv::TMailDate d;
  try {
    d = kv::ParseMailDateEx(text);
  } catch (const kv::EConvertError& e) {
    FUZZ_CHECK(std::string_view(e.what()).ends_with("' is not a valid date and time"));
    return 0;
  }
  FUZZ_CHECK(std::isfinite(d.local) && std::isfinite(d.utc));
  FUZZ_CHECK(!d.zoneKnown || (d.zoneMinutes > -24 * 60 && d.zoneMinutes < 24 * 60));
  FUZZ_CHECK(d.zoneKnown || d.zoneMinutes == 0);
  FUZZ_CHECK(kv::ParseMailDate(text) == d.local);
  // Every parsed value can be shown, and a shown value inside years 1..9999 reads back.
  const std::string shown = kv::DateTimeToStr(d.local);
  const kv::TCivilDateTime c = kv::DecodeDateTime(d.local);
  if (kv::IsValidCivil(c)) FUZZ_CHECK(kv::DateTimeToStr(kv::StrToDateTime(shown)) == shown);
  (void)kv::DateTimeToStr(d.utc);
  return 0;
}
