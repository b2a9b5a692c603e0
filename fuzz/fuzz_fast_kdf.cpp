// Arbitrary derivation jobs through the loops on the SHA extensions and, for the SHA-512 family,
// on SSE2 (made to run here, where the 64-bit program leaves those jobs on nettle), all in one
// interleaved call, each against nettle: its PBKDF2 (HMAC written out plainly for the SHA-512
// family), and the PKCS#12 KDF written out plainly on its digests. Any byte that differs traps.
// Each job is five bytes (method, digest and ID; count up to 64; output length up to 99;
// password length; salt length) and then its password and salt, cut short where the input ends;
// up to eight jobs.
#include <nettle/nettle-meta.h>
#include <nettle/pbkdf2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "p12/crypto/digest.h"
#include "p12/crypto/fast_kdf.h"
#include "p12/crypto/sha512_sse2.h"
#include "p12/crypto/sha_ni.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxJobs = 8;

constexpr Digest kDigests[] = {Digest::Sha1,   Digest::Sha256,     Digest::Sha384,
                               Digest::Sha512, Digest::Sha512_224, Digest::Sha512_256};

struct Case {
  DerivationMethod method;
  Digest digest;
  std::uint8_t purpose;
  std::uint32_t iterationCount;
  Bytes password;
  Bytes salt;
  Bytes out;
};

// RFC 7292, Appendix B.2, step by step, with v the digest's block length.
Bytes Pkcs12Kdf(const Case& c) {
  const nettle_hash& hash = DigestHash(c.digest);
  const std::size_t v = hash.block_size;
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

// RFC 2104's HMAC on nettle's digest, as it reads.
Bytes Hmac(const nettle_hash& hash, Bytes key, const Bytes& message) {
  std::vector<std::uint8_t> context(hash.context_size);
  if (key.size() > hash.block_size) {
    Bytes digest(hash.digest_size);
    hash.init(context.data());
    hash.update(context.data(), key.size(), key.data());
    hash.digest(context.data(), digest.size(), digest.data());
    key = digest;
  }
  key.resize(hash.block_size);
  Bytes inner, outer;
  for (std::uint8_t byte : key) {
    inner.push_back(byte ^ 0x36);
    outer.push_back(byte ^ 0x5c);
  }
  inner.insert(inner.end(), message.begin(), message.end());
  Bytes mac(hash.digest_size);
  for (Bytes* block : {&inner, &outer}) {
    hash.init(context.data());
    hash.update(context.data(), block->size(), block->data());
    hash.digest(context.data(), mac.size(), mac.data());
    if (block == &inner) {
      outer.insert(outer.end(), mac.begin(), mac.end());
    }
  }
  return mac;
}

// RFC 8018, 5.2, step by step.
Bytes Pbkdf2(const Case& c) {
  const nettle_hash& hash = DigestHash(c.digest);
  Bytes out;
  for (std::uint32_t block = 1; out.size() < c.out.size(); ++block) {
    Bytes u = c.salt;
    for (int shift = 24; shift >= 0; shift -= 8) {
      u.push_back(static_cast<std::uint8_t>(block >> shift));
    }
    Bytes t(hash.digest_size);
    for (std::uint32_t i = 0; i < c.iterationCount; ++i) {
      u = Hmac(hash, c.password, u);
      for (std::size_t k = 0; k < t.size(); ++k) {
        t[k] ^= u[k];
      }
    }
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(c.out.size());
  return out;
}

Bytes Reference(const Case& c) {
  if (c.method == DerivationMethod::Pkcs12) {
    return Pkcs12Kdf(c);
  }
  if (c.digest != Digest::Sha1 && c.digest != Digest::Sha256) {
    return Pbkdf2(c);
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
  if (!CpuHasShaNi() || !CpuHasSse2()) {
    return 0;
  }
  ChooseSha512Sse2(Sha512Sse2Choice::Always);
  std::vector<Case> cases;
  while (size >= 5 && cases.size() < kMaxJobs) {
    const std::uint8_t kind = data[0];
    Case c{kind & 1 ? DerivationMethod::Pkcs12 : DerivationMethod::Pbkdf2Hmac,
           kDigests[(kind >> 1) % 6],
           static_cast<std::uint8_t>(1 + (kind >> 1) / 6 % 3),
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
