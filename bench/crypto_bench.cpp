// Identity crypto throughput: ES256K tokens and ECIES beside the reference JavaScript
// libraries measured in the same run, and one 2 MiB share part (AES-256-CBC + SHA-256)
// beside what `openssl speed` reaches for AES-256-CBC alone on this machine.
#include "identity/codec.h"
#include "identity/crypto.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

using inkory::Crypto;

namespace {

// The key is generated once, on first use, and every benchmark and main share it; main hands its
// scalar to the node peer so both sides work with the same key.
const inkory::ECPrivateKey& benchKey()
{
  static const inkory::ECPrivateKey key = Crypto::generatePrivateKey();
  return key;
}
const std::string kPayload =
    R"({"iss":"did:btc-addr:1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH","jti":"0123456789","iat":1700000000})";
const std::string kPlain(256, '\x07');
// 2 << 20 is 2,097,152 bytes, the 2 MiB part size also passed to openssl speed.
constexpr std::size_t kPartSize = 2 << 20;

void BM_Sign(benchmark::State& state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(Crypto::createJWT(kPayload, benchKey()));
  state.SetItemsProcessed(state.iterations());
}

void BM_Verify(benchmark::State& state)
{
  const auto q = Crypto::getPublicKey(benchKey());
  // The token is built once outside the loop, so the timed loop holds only parsing and
  // verification.
  const std::string token = Crypto::createJWT(kPayload, benchKey());
  std::string input, payload, sig;
  for (auto _ : state) {
    // The split runs inside the loop, so each measured verification also pays for parsing the
    // token.
    Crypto::parseJWT(token, input, payload, sig, false);
    if (!Crypto::verify(input, sig, q))
      state.SkipWithError("verification failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EciesEncrypt(benchmark::State& state)
{
  const auto q = Crypto::getPublicKey(benchKey());
  std::string out;
  for (auto _ : state)
    Crypto::encryptECIES(q, kPlain, out);
  state.SetItemsProcessed(state.iterations());
}

void BM_EciesDecrypt(benchmark::State& state)
{
  std::string form;
  // The substr offsets below read the encrypted form as 16 bytes of IV, a 33-byte ephemeral public
  // key, a 32-byte MAC, then the ciphertext from byte 81 on. Each piece is hex-encoded into a JSON
  // object, and that whole JSON text is hex-encoded again for decryptECIESFromHex.
  Crypto::encryptECIES(Crypto::getPublicKey(benchKey()), kPlain, form);
  using inkory::codec::hexEncodeLower;
  const std::string text =
      hexEncodeLower(R"({"iv":")" + hexEncodeLower(form.substr(0, 16)) + R"(","ephemeralPK":")" +
                     hexEncodeLower(form.substr(16, 33)) + R"(","mac":")" + hexEncodeLower(form.substr(49, 32)) +
                     R"(","cipherText":")" + hexEncodeLower(form.substr(81)) + R"("})");
  std::string plain;
  for (auto _ : state)
    if (!Crypto::decryptECIESFromHex(benchKey(), text, plain))
      state.SkipWithError("decryption failed");
  state.SetItemsProcessed(state.iterations());
}

// What a share does per part: encrypt it under the share key, then hash the result
// for the part's name.
void BM_AesSha256Part(benchmark::State& state)
{
  const std::string key = inkory::codec::hexEncodeLower(Crypto::randomBytes(32));
  const std::string part = Crypto::randomBytes(kPartSize);
  std::string encrypted;
  for (auto _ : state) {
    Crypto::encryptAES(key, part.data(), static_cast<std::int32_t>(part.size()), encrypted);
    benchmark::DoNotOptimize(Crypto::sha256(encrypted));
  }
  // Reports bytes rather than items, so the reporter records a bytes-per-second rate; 10
  // iterations count as 20,971,520 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPartSize));
}

BENCHMARK(BM_Sign);
BENCHMARK(BM_Verify);
BENCHMARK(BM_EciesEncrypt);
BENCHMARK(BM_EciesDecrypt);
BENCHMARK(BM_AesSha256Part)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's rate for the comparison table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> rates;
  // Prints as the console reporter does, then keeps one rate per benchmark name.
  void ReportRuns(const std::vector<Run>& runs) override
  {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto& c = run.counters;
      if (auto it = c.find("items_per_second"); it != c.end())
        rates[run.benchmark_name()] = it->second;
      // When a run has both counters, the bytes rate overwrites the items rate.
      if (auto it = c.find("bytes_per_second"); it != c.end())
        rates[run.benchmark_name()] = it->second;
    }
  }
};

// Returns the command's whole standard output, or an empty string when it cannot start or exits
// non-zero; callers treat empty as unavailable.
std::string capture(const std::string& command)
{
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    if (pclose(p) != 0)
      out.clear();
  }
  return out;
}

// Bytes per second of `openssl speed` for one algorithm on one 2 MiB buffer.
double opensslSpeed(const std::string& algorithm)
{
  // -mr asks for machine-readable output, in which the result sits on a line starting with "+F:".
  const std::string out = capture("openssl speed -evp " + algorithm + " -seconds 2 -bytes " +
                                  std::to_string(kPartSize) + " -mr 2>/dev/null");
  const auto at = out.find("+F:");
  if (at == std::string::npos)
    return 0;
  // The rate is the field after the last colon on that "+F:" line.
  const auto colon = out.rfind(':', out.find('\n', at));
  return std::stod(out.substr(colon + 1));
}

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::string keyHex = inkory::codec::hexEncodeLower(inkory::codec::asText(benchKey().scalar()));
  const std::string peerOut =
      capture("node " INKORY_SOURCE_DIR "/tests/peers/crypto-bench.js " + keyHex + " 1 2>/dev/null");
  std::cout << "\nOurs beside the reference libraries (same machine, same run):\n";
  if (peerOut.empty()) {
    std::cout << "  node peers unavailable\n";
  } else {
    // Reached only when the peer printed output and exited with status zero.
    const auto peer = nlohmann::json::parse(peerOut);
    const std::pair<const char*, const char*> rows[] = {{"BM_Sign", "sign"},
                                                        {"BM_Verify", "verify"},
                                                        {"BM_EciesEncrypt", "eciesEncrypt"},
                                                        {"BM_EciesDecrypt", "eciesDecrypt"}};
    for (const auto& [ours, theirs] : rows) {
      // A benchmark left out of this run has no rate, so its row is skipped.
      if (!reporter.rates.count(ours))
        continue;  // filtered out of this run
      const double a = reporter.rates[ours];
      // A rate the peer did not report reads as 0, and the ratio then prints as 0.
      const double b = peer.value(theirs, 0.0);
      std::printf("  %-16s %10.0f/s   reference %10.0f/s   ratio %6.2fx\n", theirs, a, b, b > 0 ? a / b : 0.0);
    }
  }
  // The openssl comparison runs only when the part benchmark ran.
  if (!reporter.rates.count("BM_AesSha256Part"))
    return 0;
  const double aes = opensslSpeed("aes-256-cbc");
  const double sha = opensslSpeed("sha256");
  const double part = reporter.rates["BM_AesSha256Part"];
  std::printf("\n2 MiB part, AES-256-CBC + SHA-256: %.0f MB/s\n", part / 1e6);
  if (aes > 0 && sha > 0) {
    // Both passes run one after the other over the part, so their times add up.
    const double serial = 1 / (1 / aes + 1 / sha);
    // The fraction is the part rate over the AES-only rate; 1.00 would mean the part runs as fast
    // as openssl's AES alone.
    std::printf("  openssl speed aes-256-cbc %.0f MB/s: fraction %.2f\n", aes / 1e6, part / aes);
    std::printf("  with openssl speed sha256 %.0f MB/s, AES then SHA-256 limit %.0f MB/s: fraction %.2f\n", sha / 1e6,
                serial / 1e6, part / serial);
  } else {
    std::printf("  openssl speed unavailable\n");
  }
  return 0;
}
