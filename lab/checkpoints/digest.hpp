// SHA-256, by OpenSSL's libcrypto: the checksum of a checkpoint and the fingerprint of a
// configuration's text in a manifest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace turtles::lab {

using Sha256 = std::array<std::uint8_t, 32>;

// The SHA-256 of a run of bytes, fed piece by piece.
class Sha256Digest {
 public:
  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(const Sha256Digest&) = delete;
  Sha256Digest& operator=(const Sha256Digest&) = delete;

  void add(std::string_view bytes);
  // The digest of everything added; the object is spent after it.
  Sha256 finish();

 private:
  struct Context;
  Context* context_;
};

// The SHA-256 of `bytes`.
Sha256 sha256(std::string_view bytes);

// A digest as 64 lowercase hexadecimal digits.
std::string hexOf(const Sha256& digest);

}  // namespace turtles::lab
