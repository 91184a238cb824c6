// The toolbox is shared by the share thread, its upload threads and the sign-in worker:
// the same operations at the same time on many threads must all come out right.
#include "identity/aes.h"
#include "identity/crypto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace inkory {
namespace {

TEST(CryptoThreads, ConcurrentCallsStayCorrect)
{
  // One key shared by every thread, as the user's key is.
  ECPrivateKey shared;
  ECPublicKey sharedPublic;
  Crypto::generateKeyPair(shared, sharedPublic);
  const std::string hexKey(64, 'a');
  const auto aesKey = aes::keyFromHex(hexKey).value();

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string data = "thread " + std::to_string(t) + " item " + std::to_string(i);
        const ECPrivateKey own = Crypto::generatePrivateKey();
        const std::string token = Crypto::createJWT(data, own);
        std::string input, payload, sig;
        bool ok = Crypto::parseJWT(token, input, payload, sig, false) && payload == data &&
                  Crypto::verify(input, sig, Crypto::getPublicKey(own)) &&
                  Crypto::sign(data, shared) == Crypto::sign(data, shared);
        std::string form, plain;
        ok = ok && Crypto::encryptECIES(sharedPublic, data, form) &&
             Crypto::decryptECIES(shared, form.substr(0, 16), form.substr(16, 33), form.substr(49, 32), form.substr(81),
                                  plain) &&
             plain == data;
        std::string encrypted;
        ok = ok && Crypto::encryptAES(hexKey, data.data(), static_cast<std::int32_t>(data.size()), encrypted) &&
             aes::decryptIVFirst(aesKey, encrypted) == data;
        if (!ok)
          ++failures;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace inkory
