// The encrypted app key of a sign-in response arrives from outside: the hex-JSON reader
// and the byte-level decryption must reject anything malformed without crashing.
#include "identity/crypto.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const inkory::ECPrivateKey key = inkory::Crypto::privateKeyFromHex("1");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string plain;
  if (!inkory::Crypto::decryptECIESFromHex(key, text, plain) && !plain.empty())
    std::abort();

  // The same bytes as raw fields: IV, ephemeral key, MAC and ciphertext at the byte-form
  // offsets, with whatever lengths the input gives.
  const auto part = [&](std::size_t from, std::size_t len) {
    return from >= text.size() ? std::string_view() : text.substr(from, len);
  };
  if (!inkory::Crypto::decryptECIES(key, part(0, 16), part(16, 33), part(49, 32), part(81, std::string_view::npos),
                                    plain) &&
      !plain.empty())
    std::abort();
  return 0;
}
