// Arbitrary derivation jobs through the loops on the SHA extensions, all in one interleaved
// call, each against nettle: its PBKDF2, and the PKCS#12 KDF written out plainly on its
// digests. Any byte that differs traps. Each job is five bytes (method, digest and ID; count up
// to 64; output length up to 99; password length; salt length) and then its password and salt,
// cut short where the input ends; up to eight jobs.
#include <nettle/nettle-meta.h>
#include <nettle/pbkdf2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "p12/crypto/fast_kdf.h"
#include "p12/crypto/sha_ni.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxJobs = 8;

struct Case {
  DerivationMethod method;
  Digest digest;
  std::uint8_t purpose;
  std::uint32_t iterationCount;
  Bytes password;
  Bytes salt;
  Bytes out;
};

// RFC 7292, Appendix B.2, step by step, with v = 64 for both digests.
Bytes Pkcs12Kdf(const Case& c) {
  const nettle_hash& hash = c.digest == Digest::Sha256 ? nettle_sha256 : nettle_sha1;
  const std::size_t v = 64;
  Bytes input(v, c.purpose);  // D, then I = S || P
  for (const Bytes* source : {&c.salt, &c.password}) {
    const std::size_t length = (source->size() + v - 1) / v * v;
    for (std::size_t i = 0; i < length; ++i) {
      input.push_back((*source)[i % source->size()]);
    }
  }
  std::vector<std::uint8_t> context(hash.context_size);
  Bytes out, a(hash.digest_size);
  while (out.size() < c.out.size()) {
    hash.init(context.data());
    hash.update(context.data(), input.size(), input.data());
    hash.digest(context.data(), a.size(), a.data());
    for (std::uint32_t i = 1; i < c.iterationCount; ++i) {
      hash.update(context.data(), a.size(), a.data());
      hash.digest(context.data(), a.size(), a.data());
    }
    out.insert(out.end(), a.begin(), a.end());
    for (std::size_t block = v; block < input.size(); block += v) {
      unsigned carry = 1;  // I_j += B + 1
      for (std::size_t i = v; i-- > 0;) {
        carry += input[block + i] + a[i % a.size()];
        input[block + i] = static_cast<std::uint8_t>(carry);
        carry >>= 8;
      }
    }
  }
  out.resize(c.out.size());
  return out;
}

Bytes Reference(const Case& c) {
  if (c.method == DerivationMethod::Pkcs12) {
    return Pkcs12Kdf(c);
  }
  Bytes out(c.out.size());
  auto* run = c.digest == Digest::Sha256 ? pbkdf2_hmac_sha256 : pbkdf2_hmac_sha1;
  run(c.password.size(), c.password.data(), c.iterationCount, c.salt.size(), c.salt.data(),
      out.size(), out.data());
  return out;
}

Bytes Take(const std::uint8_t*& data, std::size_t& size, std::size_t length) {
  length = length < size ? length : size;
  Bytes bytes(data, data + length);
  data += length;
  size -= length;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!CpuHasShaNi()) {
    return 0;
  }
  std::vector<Case> cases;
  while (size >= 5 && cases.size() < kMaxJobs) {
    const std::uint8_t kind = data[0];
    Case c{kind & 1 ? DerivationMethod::Pkcs12 : DerivationMethod::Pbkdf2Hmac,
           kind & 2 ? Digest::Sha256 : Digest::Sha1,
           static_cast<std::uint8_t>(1 + (kind >> 2) % 3),
           1u + data[1] % 64u,
           {},
           {},
           Bytes(data[2] % 100u)};
    const std::size_t passwordLength = data[3];
    const std::size_t saltLength = data[4];
    data += 5;
    size -= 5;
    c.password = Take(data, size, passwordLength);
    c.salt = Take(data, size, saltLength);
    cases.push_back(std::move(c));
  }
  std::vector<DerivationJob> jobs;
  for (Case& c : cases) {
    jobs.push_back({c.method, c.digest, c.password.data(), c.password.size(), c.salt.data(),
                    c.salt.size(), c.iterationCount, c.purpose, c.out.data(), c.out.size()});
  }
  std::vector<DerivationJob*> pointers;
  for (DerivationJob& job : jobs) {
    if (!IsFastDerivation(job)) {
      __builtin_trap();
    }
    pointers.push_back(&job);
  }
  RunFastDerivations(pointers.data(), pointers.size());
  for (const Case& c : cases) {
    if (c.out != Reference(c)) {
      __builtin_trap();
    }
  }
  return 0;
}
