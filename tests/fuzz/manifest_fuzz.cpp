// The update manifest as the service may send it: whatever the answer holds, reading it never
// throws, and an offer it gives names a version, a path on the service's own origin, a
// digest of 64 lower-case hexadecimal digits and a size from 1 byte to the download limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "install/update.h"
#include "install/version_rule.h"
#include "text/json.h"
#include "text/unicode.h"

namespace {

using namespace TalvoCli;

const std::string kOrigin = "https://talvo.example";

// Mostly manifests of the right shape with odd values; now and then raw bytes.
std::string Body(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 3) == 0) return in.ConsumeRandomLengthString(512);
  Json terminal = Json::object();
  const auto value = [&in]() -> Json {
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0: return Json(nullptr);
      case 1: return Json(in.ConsumeIntegral<std::int64_t>());
      case 2: return Json(in.ConsumeIntegral<std::uint64_t>());
      case 3: return Json(in.ConsumeFloatingPoint<double>());
      case 4: return Json::array();
      default: return Json(in.ConsumeRandomLengthString(80));
    }
  };
  if (in.ConsumeBool()) terminal["url"] = in.ConsumeBool() ? Json("/dl/talvo.exe") : value();
  if (in.ConsumeBool()) terminal["sha256"] = in.ConsumeBool() ? Json(std::string(64, 'A')) : value();
  if (in.ConsumeBool()) terminal["size"] = in.ConsumeBool() ? Json(in.ConsumeIntegralInRange<std::int64_t>(-2, 67108866)) : value();
  Json document = Json::object();
  if (in.ConsumeBool()) document["latest"] = in.ConsumeBool() ? Json("1.0.9") : value();
  document["terminal"] = in.ConsumeIntegralInRange(0, 7) == 0 ? value() : terminal;
  return JsonText::WriteEscaped(document);
}

bool IsLowerHex(const std::string& text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::int32_t status = in.ConsumeBool() ? 200 : in.ConsumeIntegralInRange(0, 600);
  const bool responds = in.ConsumeIntegralInRange(0, 15) != 0;
  const std::string body = Body(in);

  SelfInstall::UpdatePorts ports;
  ports.origin = kOrigin;
  ports.send = [&](const std::string& url, const std::string&) -> std::optional<Win32::Response> {
    FUZZ_CHECK(url == kOrigin + "/talvo-desktop/version.json");
    if (!responds) return std::nullopt;
    return Win32::Response{body, std::nullopt, status};
  };
  const std::optional<SelfInstall::Offer> offer = SelfInstall::ReadOffer(ports);  // must not throw
  if (!offer) return 0;
  FUZZ_CHECK(status == 200);
  // The rule allows white space around the version, and the offer keeps the text as written.
  FUZZ_CHECK(Talvo::VersionRule::Shaped(Unicode::Trim(offer->Latest)));
  FUZZ_CHECK(offer->Url.starts_with(kOrigin + "/") && !offer->Url.starts_with(kOrigin + "//"));
  FUZZ_CHECK(offer->Sha256.size() == 64 && IsLowerHex(offer->Sha256));
  FUZZ_CHECK(offer->Size >= 1 && offer->Size <= SelfInstall::DownloadLimit);
  return 0;
}
