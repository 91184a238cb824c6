#pragma once
// Wiping of secrets (private scalars, derived keys) once they are no longer needed.

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inkory {

inline void secureWipe(void* p, std::size_t n)
{
  if (p && n)
    OPENSSL_cleanse(p, n);
}
template <class T, std::size_t N>
void secureWipe(std::array<T, N>& a)
{
  secureWipe(a.data(), sizeof(T) * N);
}
inline void secureWipe(std::vector<std::uint8_t>& v)
{
  secureWipe(v.data(), v.size());
}
inline void secureWipe(std::string& s)
{
  secureWipe(s.data(), s.size());
}

// Wipes the object when the scope ends, also when an exception leaves it.
template <class T>
class WipeOnExit {
public:
  explicit WipeOnExit(T& t) : t_(t) {}
  ~WipeOnExit() { secureWipe(t_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
  T& t_;
};

}  // namespace inkory
