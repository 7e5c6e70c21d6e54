/*
 * Wraps libcrypto's streaming digest calls: the constructor starts a context, add feeds it and
 * finish takes the result; sha256 runs all three for bytes already in memory. A call that fails
 * raises a Defect, so no partial digest is handed back.
 */
#include "checkpoints/digest.hpp"

#include <openssl/evp.h>

#include "runtime/failure.hpp"

namespace turtles::lab {

struct Sha256Digest::Context {
  EVP_MD_CTX* md = nullptr;
};

namespace {

[[noreturn]] void raiseDigestFailure() {
  raise(FailureKind::Defect, "libcrypto could not compute a SHA-256");
}

}  // namespace

Sha256Digest::Sha256Digest() : context_(new Context) {
  context_->md = EVP_MD_CTX_new();
  // Both are freed here because the destructor does not run for an object whose constructor
  // throws; freeing a null context does nothing.
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_->md);
    delete context_;
    raiseDigestFailure();
  }
}

Sha256Digest::~Sha256Digest() {
  EVP_MD_CTX_free(context_->md);
  delete context_;
}

void Sha256Digest::add(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) raiseDigestFailure();
}

Sha256 Sha256Digest::finish() {
  Sha256 digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1 || length != digest.size()) {
    raiseDigestFailure();
  }
  return digest;
}

Sha256 sha256(std::string_view bytes) {
  Sha256Digest digest;
  digest.add(bytes);
  return digest.finish();
}

std::string hexOf(const Sha256& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    // High half first: 0x3A gives "3a".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace turtles::lab
